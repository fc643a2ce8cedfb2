#pragma once

// One device of the legacy content: its main file and overlays (-tokens-{name} in name order, -tokens,
// -custom), read in that order into one set of headers, messages, value maps, regex maps and
// tag-value delimiters. Read by one loader thread; only read afterwards.

#include "ZtLogParse/ParseFile.h"
#include "ZtLogParse/TypedVariables.h"

#include <filesystem>
#include <memory>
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
    bool isKnownVariable(std::string const& name) const { return _knownVariables.count(name) > 0; }
    void finishedTypeLoading() { _knownVariables.clear(); }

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

private:
    void readTagValueMap(XmlNode const* element, std::string const& fileName);
    void readDefinitions(std::string const& kind, XmlElement const* root, std::string const& encoding,
                         LookupPtr const& lookup, std::string const& fileName, MessageDefinitionList& device,
                         FailureList& failures);
    bool insideContentRoot(std::filesystem::path const& path) const;

    std::string _pairDelimiter = ",";
    std::string _encapsulator = "'";
    std::string _valueDelimiter = "=";
    char _escapePairDelim = 0;
    char _escapeValueDelim = 0;
    std::set<std::string> _knownVariables;
    bool _strict;
    std::filesystem::path _contentRoot;
    std::shared_ptr<DeviceTypedVariables> _varTypes;
    std::shared_ptr<MetaSelectorMap> _metaSelectors = std::make_shared<MetaSelectorMap>();
};

} // namespace zt::lumivane
