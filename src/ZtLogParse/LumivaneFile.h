#pragma once

// One device of the legacy content: its main file and overlays (-tokens-{name} in name order, -tokens,
// -custom), read in that order into one set of headers, messages, value maps, regex maps and
// tag-value delimiters. Read by one loader thread; only read afterwards.

#include "ZtLogParse/ParseFile.h"
#include "ZtLogParse/ParseRule.h"
#include "ZtLogParse/TypedVariables.h"

#include "ZtUtils/Xml/XmlFwd.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zt {
class XmlDocument;
}

namespace zt::lumivane {

class LumivaneFile : public ParseFile {
public:
    // `path` is the device directory. With a content root, every file read must lie inside it.
    LumivaneFile(std::string type, std::string category, std::string friendly, VariableMapBase* variables,
                 std::filesystem::path path, bool strict, LuaState* lua = nullptr,
                 std::filesystem::path contentRoot = {});

    // Reads the device and sets status and discoverable flag. `disableListed`: the listed names are
    // disabled (true) or the only enabled ones (false).
    virtual void init(LookupPtr const& lookup, std::set<std::string> const& listed, bool disableListed);
    Status loadXml(LookupPtr const& lookup);
    // A path, or a file name taken in the main file's directory; LOADED or NOT_LOADED.
    Status loadXmlFile(std::filesystem::path const& path, LookupPtr const& lookup);
    Status fromXml(XmlDocument const& document, LookupPtr const& lookup, std::string const& fileName);

    // One HEADER or MESSAGE into `list`, or its failure into `failures`.
    virtual void pushBackMessageDef(std::string encoding, LookupPtr const& lookup, MessageDefinitionList& list,
                                    FailureList& failures, DuplicatedContentStrings& duplicates,
                                    XmlNode const* element);

    // The files of the device in reading order, those that exist.
    std::vector<std::filesystem::path> readingOrder() const;

    void addVariableName(std::string const& name);
    // Every variable a definition's content names, alternatives included.
    void addVariableNames(UDSMessage const& content);
    bool isKnownVariable(std::string const& name) const { return _knownVariables.count(name) > 0; }
    void finishedTypeLoading() { _knownVariables.clear(); }

    // The typed-parsing content of one file: selectors, then their targets, then scanned variables.
    // Data types and typed variables ("DataType", "VARTYPE") are not read yet.
    void loadTypeParsing(XmlElement const* root, std::string const& fileName);
    // Reserves one selector per name (a name already reserved is reused) and keeps its elements.
    void createSelectors(XmlNodeList const& elements);
    // Fills the reserved selectors' targets, in name order, and forgets the kept elements.
    void loadSelectors();
    void loadScannedVars(XmlNodeList const& elements);
    void addScannedVariable(XmlNode const* element, std::string const& name, bool required);
    // The element's "failMatch", or the default (with a warning) when it is no boolean.
    bool getFailMatchAttribute(std::string const& kind, std::string const& owner, XmlNode const* element,
                               bool defaultValue) const;

    // The device's parse rules, in merge order; never partial ones.
    std::shared_ptr<ParseRules const> getParseRules() const { return _parseRules; }

    std::string const& pairDelimiter() const { return _pairDelimiter; }
    std::string const& encapsulator() const { return _encapsulator; }
    std::string const& valueDelimiter() const { return _valueDelimiter; }
    char escapePairDelim() const { return _escapePairDelim; }
    char escapeValueDelim() const { return _escapeValueDelim; }
    bool isStrict() const { return _strict; }

    // The device's typed variables and selectors; filled while the device loads, then only read.
    std::shared_ptr<DeviceTypedVariables> const& getVarTypes() const { return _varTypes; }
    std::shared_ptr<MetaSelectorMap> const& getMetaSelectors() const { return _metaSelectors; }
    // True when the variable has no type or the value fits it; the value may be narrowed and
    // captures appended.
    bool isVarTypeMatch(std::string_view name, CharRange& value, TypeCaptures& captures) const
    {
        return _varTypes->match(name, value, captures);
    }

protected:
    // The "encoding" of the document's XML declaration; empty without one.
    static std::string declaredEncoding(XmlDocument const& document);
    // A content file's text; none (nothing logged) when it is no regular file or does not open, none
    // with a warning when it lies outside the content root. Over-large files are a file error.
    std::optional<std::string> readContentFile(std::filesystem::path const& path) const;
    // HEADER or MESSAGE elements into a fresh list, merged into `device`; failures into `failures`.
    void readDefinitions(XmlNodeList const& elements, std::string const& encoding, LookupPtr const& lookup,
                         MessageDefinitionList& device, FailureList& failures);

private:
    void readTagValueMap(XmlNode const* element, std::string const& fileName);
    // A typed-parsing content error: thrown in strict mode when `strictError`, else a warning.
    void typedContentError(std::string const& text, bool strictError) const;
    bool insideContentRoot(std::filesystem::path const& path) const;

    std::string _pairDelimiter = ",";
    std::string _encapsulator = "'";
    std::string _valueDelimiter = "=";
    char _escapePairDelim = 0;
    char _escapeValueDelim = 0;
    std::set<std::string> _knownVariables;
    std::shared_ptr<ParseRules> _parseRules = std::make_shared<ParseRules>();
    bool _strict;
    std::filesystem::path _contentRoot;
    std::shared_ptr<DeviceTypedVariables> _varTypes;
    std::shared_ptr<MetaSelectorMap> _metaSelectors = std::make_shared<MetaSelectorMap>();
    // The "Selector" elements of each reserved name, in document order, until loadSelectors.
    std::map<std::string, std::vector<XmlNode const*>> _selectorElements;
};

} // namespace zt::lumivane
