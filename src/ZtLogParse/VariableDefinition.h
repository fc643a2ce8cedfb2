#pragma once

// Variable records and the tables that own them. Content names the values it captures; a table ties
// each name to a meta key, its format and the meta handle the parser framework gives that key. The
// loaders fill a table; after setHandles the parse threads only read it.

#include "ZtLogParse/MetaVariable.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zt {
class File;
class XmlDocument;
} // namespace zt

namespace zt::lumivane {

// Registers a meta key (name, format) with the parser framework and returns its handle; the same
// key and format always give the same handle.
using MetaRegistrationCallback = std::function<unsigned int(char const*, ZtVariantFormat)>;

class VariableType : public MetaVariable {
public:
    std::uint32_t metaHandle = 0;
    // A legacy variable name, a meta key or a field name, depending on the content format.
    std::string fallback;
    bool tokenize = false;
    bool readOnly = false;
    bool overridable = false;

    // "None", "File", "Duration" or "Transient" at the start of the text; anything else is None.
    static MetaFlags parseFlags(std::string_view text);

    bool isNullToken(std::string_view text) const;
    // Replaces the null tokens with the non-empty parts of text between "|" separators.
    void setNullTokens(std::string const& text);
};

class VariableMapBase {
public:
    VariableMapBase();
    VariableMapBase(VariableMapBase const&) = delete;
    VariableMapBase& operator=(VariableMapBase const&) = delete;
    virtual ~VariableMapBase();

    virtual VariableType const* find(std::string const& name) const = 0;
    // Registers every variable's meta handle. The first call records them; a later call only checks
    // that the caller's handles are the recorded ones and returns false, changing nothing, when they
    // differ (the caller's meta keys were registered against another language).
    virtual bool setHandles(MetaRegistrationCallback const& handles) = 0;
    virtual bool isSourceName(std::string const& name, std::string& key);
    virtual std::map<std::string, std::uint16_t> const* getCardinals() const;

    // The variable with that index, or null for a withdrawn one; index 0 and indexes past the end
    // throw "Invalid variable index encountered: %1%".
    VariableType const* find(std::size_t index) const;
    // The stored copy of a name of the variables map, or null.
    std::string const* findKey(std::string const& name) const;
    // One entry per index, entry 0 and withdrawn entries as default descriptions.
    void getMetaVariables(std::vector<MetaVariable>& out) const;
    std::size_t size() const { return _indexes.size(); }
    bool handlesAssigned() const { return _handlesAssigned; }

    // Appends a record the table holds to the index list and gives it its index.
    void assignArray(VariableType& record);

    static void init(VariableType& record, std::string const& name, std::string const& key,
                     std::string const& fallback, std::string const& flags, std::string const& format,
                     std::string const& nullTokens, std::string const& tokenize);

protected:
    bool assignHandles(MetaRegistrationCallback const& handles);

    std::vector<VariableType*> _indexes;
    std::map<std::string, VariableType> _variables;
    std::list<VariableType> _overrides;
    bool _handlesAssigned = false;
};

// The legacy table: system variables plus the table-map files, keyed by content name.
class LumivaneVariables : public VariableMapBase {
public:
    LumivaneVariables();

    void addSystemVariable(std::string const& name, ZtVariantFormat format, std::string const& flags,
                           bool readOnly, bool nameless, bool overridable);
    // Adds one mapping; file names the source in log messages and may be null.
    void addVariable(VariableType& record, File const* file);

    VariableType const* find(std::string const& name) const override;
    using VariableMapBase::find;
    VariableType const* findZtKey(std::string const& key) const;
    bool setHandles(MetaRegistrationCallback const& handles) override;

    // Reads the table-map files below the content root and resolves them.
    void loadLegacy(File const& root);
    // Adds the mappings of one table-map file; returns its document, empty when the file does not open.
    std::unique_ptr<XmlDocument> loadMappings(File const& file);
    // Drops key-format conflicts and turns fallback names into indexes; run once after loading.
    void resolveMappings();

    // Longest meta key name a mapping may give.
    static constexpr std::size_t MAX_KEY_LENGTH = 16;

private:
    std::map<std::string, VariableType*> _keys;
};

// The newer format's table, keyed by meta key, with source-name aliases and cardinalities.
class KestrovaneVariables : public VariableMapBase {
public:
    KestrovaneVariables() = default;

    std::uint32_t addVariable(VariableType const& record);
    std::uint32_t addVariableOverride(VariableType const& record);
    void addSourceName(std::string const& name, std::string const& key);
    bool isSourceName(std::string const& name, std::string& key) override;

    VariableType const* find(std::string const& name) const override;
    using VariableMapBase::find;
    bool setHandles(MetaRegistrationCallback const& handles) override;

    void addMaxCard(std::string const& key, unsigned short maximum);
    std::map<std::string, std::uint16_t> const* getCardinals() const override;

private:
    std::map<std::string, std::string> _sourceNames;
    std::map<std::string, std::uint16_t> _cardinals;
};

} // namespace zt::lumivane
