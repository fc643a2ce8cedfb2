#pragma once

// A node that holds one statistic of the service as text: typed setters and getters, a display
// format kept in the catalogue, the "get" message, and low and high thresholds ("getLimit",
// "setLimit") whose crossing writes a "Threshold" alert. The configuration node builds on it.

#include "ZtNetwork/ServerNode.h"

#include "ZtCore/StringParams.h"
#include "ZtUtils/Values/Validation.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zt {

class StatNode;
using StatNodePtr = std::shared_ptr<StatNode>;

struct StatNodeStrings;

class StatNode : public ServerNode {
public:
    // Display format: how the text is shown, reported in telemetry and compared with thresholds.
    enum StatFormat : std::uint32_t {
        FORMAT_STRING = 0,
        FORMAT_BASE10 = 1,
        FORMAT_SIZE = 2,
        FORMAT_DEGREES = 3,
        FORMAT_PERCENT = 4,
        FORMAT_DATETIME = 5,
        FORMAT_BOOLEAN = 6,
    };

    using Strings = StatNodeStrings;

    static constexpr std::uint64_t TYPE = 0x2200000000000ull;
    // Type word bits of the node and of the records it hands out.
    static constexpr std::uint64_t TYPE_PRETTY_PRINTED = 0x2;
    static constexpr std::uint64_t TYPE_HAS_THRESHOLDS = 0x20;
    static constexpr std::uint64_t TYPE_THRESHOLDS_WITHHELD = 0x4000;
    static constexpr std::uint64_t TYPE_VALUE_WITHHELD = 0x8000;

    static constexpr char const* GET = "get";
    static constexpr char const* GET_LIMIT = "getLimit";
    static constexpr char const* SET_LIMIT = "setLimit";
    static constexpr char const* THRESHOLD_LOW_PARAM = "low";
    static constexpr char const* THRESHOLD_HIGH_PARAM = "high";
    static constexpr char const* THRESHOLD_MODULE = "Threshold";
    static constexpr char const* THRESHOLD_PATH_PARAM = "path";
    static constexpr char const* THRESHOLD_OLD_PARAM = "old";
    static constexpr char const* THRESHOLD_NEW_PARAM = "new";
    static constexpr char const* NODE_NAME_ATTR = "name";
    // The catalogue's extra-help key that holds the format.
    static constexpr char const* FORMAT_KEY = "stat.format";

    StatNode(std::string const& name, std::string const& display);
    StatNode(std::string const& name, std::string const& display, std::string const& value,
             std::string const& readRoles, std::string const& limitRoles);
    explicit StatNode(Strings const& record);

    static std::string convertStatFormatToString(StatFormat format);
    static StatFormat convertStatFormatFromString(std::string const& text);
    // The unit text of a format ("bytes", "°", "%" or empty).
    static std::string formatUnit(StatFormat format);

    void setStatFormat(StatFormat format);
    StatFormat getStatFormat() const;

    void setMustBeSaved(bool mustBeSaved) { _mustBeSaved = mustBeSaved; }
    bool mustBeSaved() const override;
    std::string getTypeString() const override { return "stat"; }
    std::string getInstance() const override { return "stat"; }
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;
    void saveXml(XmlDocument* doc, bool close) const override;
    void info(ChannelNodePtr const& channel, net::NodeInfo& record, std::uint64_t options) override;
    void info(ChannelNodePtr const& channel, net::NodeInfoList& out, std::uint16_t level, std::uint16_t depth,
              std::uint64_t options, PatternList const& excludes) override;
    void finalInit() override;
    TelemetryResult doTelemetry(std::uint32_t level, TelemetryFilter const& filter) const override;
    void onTreeAdd(ServerManagerPtr const& manager) override;
    void onBeforeTreeRemove(ServerManagerPtr const& manager) override;

    // Values. Every operation but getValueNl takes the tree mutex; the node must be attached.
    virtual std::string const& getValueNl() const { return _info.value; }
    virtual std::string getValue() const;
    virtual std::uint32_t getUInt32() const;
    virtual std::uint64_t getUInt64() const;
    virtual std::int32_t getInt32() const;
    virtual std::int64_t getInt64() const;
    virtual bool getBool() const;
    virtual std::uint64_t getBytes(std::string const& defaultUnit) const;
    virtual boost::posix_time::ptime getDate() const;

    // Each returns true when the value changed; an unchanged value costs one comparison.
    virtual bool setValue(std::string const& value, StringParams const& params, ChannelNodePtr channel);
    virtual bool setValue(char const* value, StringParams const& params, ChannelNodePtr channel);
    virtual bool setValue(unsigned int value);
    virtual bool setValue(unsigned long value);
    virtual bool setValue(int value);
    virtual bool setValue(long value);
    virtual bool setValue(bool value);
    virtual bool setValue(boost::posix_time::ptime const& value);
    bool setValue(std::string const& value) { return setValue(value, StringParams(), nullptr); }
    bool setValue(char const* value) { return setValue(value, StringParams(), nullptr); }
    // Sets the value without a threshold check and logs every change under "Threshold" at info level.
    virtual bool setValueAndAlert(std::string const& value, StringParams const& params);

    // Thresholds. A null channel changes them without an audit record.
    void setThreshold(StringParams const& params, ChannelNodePtr const& channel);
    void getThreshold(std::string& low, std::string& high) const;
    void getThreshold(net::Message const& request, net::Message& response) const;

    virtual std::string prettyPrintValue(std::string const& value) const;
    virtual void prettyPrintNodeInfo(net::NodeInfo& record) const;

protected:
    virtual void onGet(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual std::string onGetValue() { return getValue(); }
    virtual void onSetAudit(ChannelNodePtr const&, std::string const&, std::string const&) {}
    virtual void onSetThresholdAudit(ChannelNodePtr const& channel, std::string const& thresholdType,
                                     std::string const& oldValue, std::string const& newValue);
    // The audit line of a change a client made to this node: category CONFIGURATION, operation
    // "edit.config". Values longer than `maxShown` are cut ("...") and the line names the user and
    // the session; otherwise it starts from the channel's audit record and user text. `subject`
    // follows the path in the text (a threshold's type; empty for the value itself).
    void auditChange(ChannelNodePtr const& channel, std::size_t maxShown, std::string const& scope,
                     std::string const& subject, std::function<std::string(std::string const&)> const& parameters,
                     std::string const& oldValue, std::string const& newValue) const;
    void onInfoMsg(ChannelNodePtr const& channel, net::NodeInfo& record, std::uint64_t options) override;
    void onGetThreshold(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onSetThreshold(net::Message const& request, net::Message& response, ChannelNodePtr channel);

    // "get" (and "getLimit" when limit roles are given) with their roles.
    void addReadWriteMessages(std::string const& readRoles, std::string const& limitRoles);
    void addReadMessages(std::string const& readRoles);
    // The tree mutex of an attached node; a detached node breaks an internal contract.
    TreeMutexPtr const& requireTreeMutex() const;
    // Steps after a new value is stored: change signal, monitors, tree-modified mark.
    void valueChanged();
    // Marks the configuration out of date at the root, if there is one.
    void markTreeModified() const;
    // Withholds value and thresholds the caller may not read.
    void applySecurity(ChannelNodePtr const& channel, net::NodeInfo& record) const;

    // Under the tree mutex: false when the text equals the value; otherwise the threshold check,
    // the audit hook when `audit` is set, the store and valueChanged.
    bool storeValue(std::string_view text, bool audit, ChannelNodePtr const& channel);
    // The threshold check of a new value text against the current value; the caller holds the
    // tree mutex and has not stored the value yet.
    void checkThreshold(std::string const& text);

    std::string _limitRoles;
    bool _mustBeSaved = false;

private:
    void alert(std::string const& newText) const;
};

// The static description from which folders build their statistics (`StatNode::Strings`).
struct StatNodeStrings {
    StatNodeStrings(char const* name_, char const* prettyName_, char const* description_, char const* defaultValue_,
                    char const* readRoles_, char const* limitRoles_,
                    StatNode::StatFormat format_ = StatNode::FORMAT_STRING, std::uint64_t typeBits_ = 0)
        : name(name_), prettyName(prettyName_), description(description_), defaultValue(defaultValue_),
          readRoles(readRoles_), limitRoles(limitRoles_), format(format_), typeBits(typeBits_)
    {
    }
    operator std::string() const { return name ? name : ""; }

    char const* name;
    // Translated when the node is built.
    char const* prettyName;
    char const* description;
    char const* defaultValue;
    // Roles of "get" and "getLimit", and of "setLimit" (empty: no thresholds).
    char const* readRoles;
    char const* limitRoles;
    StatNode::StatFormat format = StatNode::FORMAT_STRING;
    // Read by configuration nodes only.
    ValidationPtr validation;
    StringParams params;
    std::uint64_t typeBits = 0;
};

} // namespace zt
