#pragma once

// One loaded content file (for the legacy format: one device) with its definitions, tables, status
// and load failures, and the container of all files of one content root. After the container's load
// returns, files and container are only read, by every parse thread at once.

#include "ZtLogParse/Lookup.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/ValueMap.h"
#include "ZtLogParse/VariableDefinition.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zt {
class File;
class LuaState;
} // namespace zt

namespace zt::lumivane {

// One header or message that failed to load: the error's full diagnostic text.
struct MessageFailure {
    std::string text;
};
using FailureList = std::vector<MessageFailure>;

class ParseFile {
public:
    enum Status : std::uint32_t { NOT_LOADED = 0, LOADED = 1, AVAILABLE = 2 };

    // Key of a definition's content (see MessageAttributes::duplicateKey) to the first definition
    // built from it, while one file and kind is read.
    using DuplicatedContentStrings = std::map<std::string, MessageDefinition const*>;

    // `lua` is the interpreter of the owning container (not owned; may be null).
    ParseFile(std::string type, std::string category, std::string friendly, VariableMapBase* variables, bool legacy,
              std::filesystem::path file, LuaState* lua = nullptr);
    ParseFile(ParseFile const&) = delete;
    ParseFile& operator=(ParseFile const&) = delete;
    virtual ~ParseFile();

    virtual bool isDebug() const { return _debug; }
    virtual VariableType const* variable(std::string const& name) const;
    virtual bool isInHierarchy(ParseFile const*) const { return true; }
    // Index 0 and indexes past the table throw.
    VariableType const* variable(std::size_t index) const;

    std::string const& type() const { return _type; }
    std::string const& category() const { return _category; }
    std::string const& friendly() const { return _friendly; }
    Status status() const { return _status; }
    std::filesystem::path getFile() const { return _file; }
    bool isLegacy() const { return _legacy; }
    bool discoverable() const { return _discoverable; }
    MessageDefinitionList const& headers() const { return _headers; }
    MessageDefinitionList const& messages() const { return _messages; }
    ValueMaps const& valueMaps() const { return _valueMaps; }
    Regexes const& regexes() const { return _regexes; }
    FunctorMaps const& functorMaps() const { return _functorMaps; }
    LuaScriptMap const& luaScripts() const { return _luaScripts; }
    std::vector<std::string> const& failedValueMaps() const { return _failedValueMaps; }
    std::vector<std::string> const& failedRegx() const { return _failedRegx; }
    FailureList const& failedMessages() const { return _failedMessages; }
    FailureList const& failedHeaders() const { return _failedHeaders; }
    VariableMapBase* variables() const { return _variables; }
    LuaState* luaState() const { return _lua; }

    void setStatus(Status status) { _status = status; }
    void setDiscoverable(bool discoverable) { _discoverable = discoverable; }

protected:
    std::filesystem::path _file;
    std::string _type;
    std::string _category;
    std::string _friendly;
    Status _status = NOT_LOADED;
    bool _legacy;
    bool _debug = false;
    MessageDefinitionList _headers;
    MessageDefinitionList _messages;
    ValueMaps _valueMaps;
    Regexes _regexes;
    FunctorMaps _functorMaps;
    LuaScriptMap _luaScripts;
    std::vector<std::string> _failedValueMaps;
    std::vector<std::string> _failedRegx;
    FailureList _failedMessages;
    FailureList _failedHeaders;
    VariableMapBase* _variables;
    std::vector<std::unique_ptr<MessageDefinition>> _definitions;
    bool _discoverable = true;
    LuaState* _lua;
};

class CefLookup;
using ParseFileList = std::vector<ParseFile*>;

class FileDefinitions {
public:
    FileDefinitions(LookupPtr lookup, VariableMapBase* variables);
    FileDefinitions(FileDefinitions const&) = delete;
    FileDefinitions& operator=(FileDefinitions const&) = delete;
    virtual ~FileDefinitions();

    // False when the handles differ from those recorded (see VariableMapBase::setHandles).
    virtual bool setVariableHandles(MetaRegistrationCallback const& handles) = 0;
    virtual void load(File const& root, LookupPtr const& lookup, std::string const& disabled) = 0;

    ParseFileList const& loaded() const { return _loaded; }
    ParseFileList const& available() const { return _available; }
    VariableMapBase* variables() const { return _variables; }
    VariableType const* parserInfoVariable() const { return _parserInfoVariable; }
    CefLookup const* getCefDefinition() const { return _cefDefinition; }

    // The replacing definition first, then the newer format's own; null when the id is unknown.
    MessageDefinition const* message(std::string const& id) const;
    // Null for an empty or unknown type.
    ParseFile const* getFileFromDeviceType(std::string const& type) const;

protected:
    LookupPtr _lookup;
    ParseFileList _loaded;
    ParseFileList _available;
    std::vector<std::unique_ptr<ParseFile>> _files;
    std::map<std::string, MessageDefinition const*> _messageMap;
    std::map<std::string, MessageDefinition const*> _replaceMap;
    VariableMapBase* _variables;
    VariableType const* _parserInfoVariable = nullptr;
    CefLookup const* _cefDefinition = nullptr;
    std::map<std::string, ParseFile const*> _deviceTypes;
};

// Byte-wise order of the files' types.
bool orderParseFile(ParseFile const* a, ParseFile const* b);
// False, leaving the output alone, when the text is no boolean.
bool convertToBool(std::string const& text, bool& output);
// False, leaving the output alone, when the text is no number from 0 to 65535.
bool convertToUInt(std::string const& text, std::uint16_t& output);

} // namespace zt::lumivane
