#pragma once

// A node that holds one setting of the service: a stat node whose value a client changes with
// "set", validated, length-limited, audited and saved in the configuration file, and optionally
// marked as taking effect only after a restart.

#include "ZtNetwork/StatNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zt {

class ConfigNode;
using ConfigNodePtr = std::shared_ptr<ConfigNode>;

// The static description from which folders build their settings (`ConfigNode::Strings`): the
// stat record, whose read roles are those of "get" and whose limit roles are those of "set".
struct ConfigNodeStrings : StatNodeStrings {
    ConfigNodeStrings(char const* name_, char const* prettyName_, char const* description_, char const* defaultValue_,
                      char const* readRoles_, char const* writeRoles_,
                      StatNode::StatFormat format_ = StatNode::FORMAT_STRING, std::uint64_t typeBits_ = 0,
                      bool takesEffectOnRestart_ = false)
        : StatNodeStrings(name_, prettyName_, description_, defaultValue_, readRoles_, writeRoles_, format_,
                          typeBits_),
          takesEffectOnRestart(takesEffectOnRestart_)
    {
    }

    bool takesEffectOnRestart;
};

class ConfigNode : public StatNode {
public:
    using Strings = ConfigNodeStrings;

    static constexpr std::uint64_t TYPE = 0x3400000000000ull;
    static constexpr std::uint64_t TYPE_RESTART_NEEDED = 0x10;
    static constexpr std::uint32_t FIELD_MAX_LENGTH = 0x100000;
    static constexpr std::uint32_t DEFAULT_MAX_LENGTH = 255;
    static constexpr char const* SET = "set";

    ConfigNode(std::string const& name, std::string const& display, std::string const& roles,
               ValidationPtr const& validation);
    ConfigNode(std::string const& name, std::string const& display, std::string const& value,
               std::string const& roles, ValidationPtr const& validation);
    ConfigNode(std::string const& name, std::string const& display, std::string const& value,
               std::string const& readRoles, std::string const& writeRoles, ValidationPtr const& validation);
    explicit ConfigNode(Strings const& record, ValidationPtr const& validation = nullptr,
                        StringParams const& extraHelp = StringParams());

    std::string getTypeString() const override { return "config"; }
    std::string getInstance() const override { return _instance; }
    virtual void setInstance(std::string instance) { _instance = std::move(instance); }
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;
    void saveXml(XmlDocument* doc, bool close) const override;
    void finalInit() override;
    TelemetryResult doTelemetry(std::uint32_t level, TelemetryFilter const& filter) const override;
    void onTreeAdd(ServerManagerPtr const& manager) override;

    using StatNode::setValue;
    bool setValue(std::string const& value, StringParams const& params, ChannelNodePtr channel) override;
    bool setValue(char const* value, StringParams const& params, ChannelNodePtr channel) override;
    bool setValue(unsigned int value) override;
    bool setValue(unsigned long value) override;
    bool setValue(int value) override;
    bool setValue(long value) override;
    bool setValue(bool value) override;
    bool setValue(boost::posix_time::ptime const& value) override;

    void setConfigRoles(std::string const& readRoles, std::string const& writeRoles);
    void setValidation(ValidationPtr const& validation);
    void addValidation(ValidationPtr const& validation);
    std::vector<ValidationPtr> getValidators() const { return _validators; }
    std::uint32_t getMaxLength() const { return _maxLength; }
    // Precondition: at most FIELD_MAX_LENGTH.
    void setMaxLength(std::uint32_t length);
    // LogicError ("Engine", 119) when the value is longer than the limit.
    void checkLength(std::string const& value) const;
    bool getTakesEffectOnRestart() const { return _takesEffectOnRestart; }
    void setTakesEffectOnRestart(bool on) { _takesEffectOnRestart = on; }

    // Clears the restart-needed mark, telling monitors when it was set.
    virtual void resetTakesEffectOnRestart();
    // Checks the current value against the length limit and the validators; throws on failure.
    virtual void validate();
    // Checks a value before it is set, as "set" does: the start-up paths that set values directly
    // refuse a bad one without the node or its observers ever holding it.
    void checkValue(std::string const& value);
    // What the configuration file holds for the value; a subclass may encipher it.
    virtual std::string getConfigFileValue() const;
    virtual void setConfigFileValue(std::string const& value);

protected:
    virtual void onSet(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onSetAudit(ChannelNodePtr const& channel, std::string const& oldValue, std::string const& newValue) override;

private:
    void init(std::string const& readRoles, std::string const& writeRoles);
    // Marks the configuration out of date when a typed change changed the value.
    bool changed(bool result) const;

    std::string _getRoleList;
    std::string _setRoleList;
    std::uint32_t _maxLength = DEFAULT_MAX_LENGTH;
    std::string _instance = "config";
    bool _takesEffectOnRestart = false;
    std::vector<ValidationPtr> _validators;
};

} // namespace zt
