#pragma once

// A header or message definition of the device content: its identity, its parsed content with the
// functors, the function that computes its message id and the structure of its payload. Built while
// the device content loads, read without locks by every parse thread afterwards.

#include "ZtLogParse/Function.h"
#include "ZtLogParse/UDSContent.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zt {
class XmlNode;
class LuaState;
} // namespace zt

namespace zt::lumivane {

class ParseFile;
class VariableMapBase;
class VariableType;
class ValueMap;
class Regx;
class Lookup;

using LookupPtr = std::shared_ptr<Lookup>;
// The tables of one device file.
using ValueMapPtr = std::shared_ptr<ValueMap>;
using RegxPtr = std::shared_ptr<Regx>;
using ValueMaps = std::map<std::string, ValueMapPtr>;
using Regexes = std::map<std::string, RegxPtr>;
using FunctorMaps = std::map<std::string, Forced>;
using LuaScriptMap = std::map<std::string, int>;

class MessageDefinition;
using MessageDefinitionList = std::vector<MessageDefinition*>;

// The name-value settings of a NameValueTransform: as written, then the final pair delimiter and
// encapsulator characters.
struct StructuredDelimiters {
    std::string valueDelimiter = "=";
    char valueEscape = 0;
    std::string pairDelimiter = ", ";
    char pairEscape = 0;
    std::string encapsulator = "'";
    char beginEncap = 0;
    char endEncap = 0;
};

class MessageDefinition {
public:
    enum ParseType : std::uint32_t {
        UNSTRUCTURED = 0,
        JSON = 1,
        XML = 2,
        NAMEVALUE = 3,
        PROTOBUF = 4,
    };

    enum Discoverable : std::uint32_t {
        NOT_DISCOVERABLE = 0,
        DISCOVERABLE = 1,
        FORCE = 2,
        CONTENT_MAPPED = 3,
    };

    // A reference to the element that defines a variable; a null Variable pointer means not found.
    using VariableRefType = std::variant<Variable const*, Forced const*, Context const*>;
    using NodeIndexLists = std::vector<std::int16_t>;

    MessageDefinition(ParseFile const* file, VariableMapBase* variables, std::string id, std::string vendorId,
                      std::string overrideId, std::string extensionId, std::uint32_t parseType,
                      Discoverable discoverable, std::optional<bool> prioritize);
    MessageDefinition(MessageDefinition const&) = delete;
    MessageDefinition& operator=(MessageDefinition const&) = delete;
    virtual ~MessageDefinition();

    virtual VariableType const* variable(std::string const& name) const;
    virtual void setBaseMessage(MessageDefinition const* base) = 0;
    virtual int getContentVersion() const { return 0; }

    // "JsonProfile" 1, "XmlProfile" 2, "NameValueProfile" 3, "ProtobufProfile" 4, else 0.
    static ParseType parseParseType(std::string const& text);
    // "false" 0, "force" 2, "map" 3, anything else 1.
    static Discoverable discoverableFromString(std::string const& text);

    UDSMessagePtr const& contentSmart() const { return _content; }
    UDSMessage const& content() const { return *_content; }
    UDSMessagePtr& contentMutable() { return _content; }
    FunctionPtr const& messageIDFunctionSmart() const { return _messageIdFunction; }
    Function const* messageIDFunction() const { return _messageIdFunction.get(); }
    FunctionPtr& messageIdFunction() { return _messageIdFunction; }

    bool isHeaderMessage() const { return _header; }
    void setHeaderMessage(bool header = true) { _header = header; }
    Discoverable discoverable() const { return _discoverable; }
    bool force() const { return _discoverable == FORCE || _discoverable == CONTENT_MAPPED; }
    bool isContentMapped() const { return _discoverable == CONTENT_MAPPED; }
    std::optional<bool> prioritize() const { return _prioritize; }
    bool hasHardcodedMessageID() const { return _hardcodedId; }

    std::map<std::string, VariableType const*> const& fields() const { return _fields; }
    std::uint16_t getPriority() const { return _priority; }
    NodeIndexLists const& OptionalContents() const { return _optionalContents; }
    NodeIndexLists const& RequiredContents() const { return _requiredContents; }

    std::string const& id() const { return _id; }
    std::string const& vendorId() const { return _vendorId; }
    std::string const& overrideId() const { return _overrideId; }
    std::string const& extensionId() const { return _extensionId; }
    // The override id, else the extension id, else the id.
    std::string const& uniqueId() const;
    bool hasOverride() const { return !_overrideId.empty(); }
    bool hasExtension() const { return !_extensionId.empty(); }

    ParseType getParseType() const { return static_cast<ParseType>(_parseType); }
    bool isStructured() const { return _parseType != UNSTRUCTURED; }
    std::string const& getNameValuePairDelim() const { return _pairDelim; }
    std::string const& getNameValueDelim() const { return _valueDelim; }
    char getBeginEncap() const { return _beginEncap; }
    char getEndEncap() const { return _endEncap; }
    char getNameValDelimEscape() const { return _valueDelimEscape; }
    char getPairDelimEscape() const { return _pairDelimEscape; }
    bool allowMissingField() const { return _allowMissingField; }
    void allowMissingField(bool allow) { _allowMissingField = allow; }
    ParseFile const* file() const { return _file; }

    // Name-value payload: parse type 3, "," when the pair delimiter is empty, the encapsulator's
    // first character opens and its second (else the first) closes a value.
    void setNameValueParse(std::string const& pairDelim, char pairDelimEscape, std::string const& valueDelim,
                           char valueDelimEscape, std::string const& encapsulator);
    // The pair delimiter and encapsulator characters the name-value settings above would store.
    static std::string finalPairDelimiter(std::string const& pairDelim);
    static std::pair<char, char> encapsulators(std::string const& encapsulator);

    // One Field element of a newer-format profile (or of a NameValueTransform, `definitionElement`)
    // into `message`, the optional and required content lists and the declared fields.
    void parseField(std::uint32_t parseType, UDSMessage& message, NodeIndexLists& optional,
                    NodeIndexLists& required, XmlNode const* definitionElement, XmlNode const* field);
    // A NameValueTransform: its settings into `delimiters`, its fields into a new message whose
    // optional and required positions go to the given lists. The definition's own name-value
    // settings and parse type stay as they are.
    UDSMessagePtr parseStructuredNode(XmlNode const* node, StructuredDelimiters& delimiters,
                                      NodeIndexLists& optional, NodeIndexLists& required);

    // Source names, then field overrides, then declared fields; null when none holds the name.
    VariableType const* find(std::string const& name) const;
    VariableType const* field(std::string const& name) const { return find(name); }
    // The device file's variable by index; index 0 and indexes past the table throw.
    VariableType const* variable(std::size_t index) const;
    // Three-way comparison of the device names of two definitions.
    int compareDevice(MessageDefinition const& other) const;
    // The device name of the definition's file, empty without a file.
    std::string deviceName() const;

    // Builds the assignment function of a Forced element (named functors first, then the built-in
    // functions, value maps and regexes of the file); refusals are LogicErrors.
    void createAssignmentFunctor(LuaState* lua, ValueMaps const& valueMaps, Regexes const& regexes,
                                 LookupPtr const& lookup, FunctorMaps const& functorMaps,
                                 LuaScriptMap const& luaScripts, Forced& forced);
    static VariableRefType locateVariableReference(UDSMessagePtr const& content, std::string const& function,
                                                   std::string const& name, bool required);
    VariableRefType locateVariableReference(std::string const& function, std::string const& name,
                                            bool required) const;
    // Appends a reference to the element defining name (or, for a header, the name itself); false
    // when nothing was appended and the reference was not required.
    bool pushVariableReference(std::string const& function, std::string const& name, bool required, bool header,
                               bool aliases, Function::ArgList& args) const;
    // Appends the system value "$MSG", "$SGD", "$WMSG", "$ID1" or "$CATEGORY".
    static void pushVariableBuiltIn(std::string const& text, Function::ArgList& args);

    // The message-id function of a functor text such as «STRCAT(fld1,'-',fld2)».
    FunctionPtr parseStrFunctor(std::string const& text, bool required) const;
    void setMessageIdFunction(std::string const& text, bool detectFixed, bool required);

protected:
    // Maps a source name onto the variable of field `ref`; false when the field has no variable.
    bool mapSourceName(std::string const& ref, std::string const& sourceName);
    // Shares the base's content and message-id function with everything derived from them: header
    // flag, fixed-id flag, priority, content positions and fields.
    void shareParsedContent(MessageDefinition const& base);

    UDSMessagePtr _content;
    FunctionPtr _messageIdFunction;
    VariableMapBase* _variables;
    bool _header = false;
    Discoverable _discoverable;
    std::optional<bool> _prioritize;
    bool _hardcodedId = false;
    std::map<std::string, VariableType const*> _fields;
    std::map<std::string, VariableType const*> _sourceNameFields;
    std::map<std::string, VariableType const*> _fieldOverrides;
    std::uint16_t _priority = 0;
    std::string _messageIdVariable;
    NodeIndexLists _optionalContents;
    NodeIndexLists _requiredContents;
    std::string _id;
    std::string _vendorId;
    std::string _overrideId;
    std::string _extensionId;
    std::uint32_t _parseType;
    std::string _pairDelim;
    std::string _valueDelim;
    char _beginEncap = 0;
    char _endEncap = 0;
    char _valueDelimEscape = 0;
    char _pairDelimEscape = 0;
    bool _allowMissingField = false;
    ParseFile const* _file;
};

// What the legacy device file reader collects for one HEADER or MESSAGE. Texts and tables are held
// by reference and must outlive the definition's constructor.
struct MessageAttributes {
    MessageAttributes(std::string const& id, std::string const& vendorId, std::string const& content,
                      std::string const& messageIdText, std::uint32_t eventCatIdNum, std::string const& eventCatId,
                      std::string const& eventCatName, LookupPtr lookup, ValueMaps const& valueMaps,
                      Regexes const& regexes, LuaScriptMap const& luaScripts, std::uint32_t parseType,
                      std::string const& pairDelim, std::string const& encapsulator, std::string const& valueDelim,
                      char pairDelimEscape, char valueDelimEscape, bool missingField,
                      MessageDefinition::Discoverable discoverable, std::optional<bool> prioritize, bool iso8859);

    // The key under which definitions of one file share content: everything the content parse
    // reads (content, message id, parse type, name-value delimiters, encoding), not the content
    // text alone.
    std::string duplicateKey() const;

    std::string const& id;
    std::string const& vendorId;
    std::string const& content;
    MessageDefinition const* base = nullptr;
    std::string const& messageIdText;
    std::uint32_t eventCatIdNum;
    std::string const& eventCatId;
    std::string const& eventCatName;
    LookupPtr lookup;
    ValueMaps const& valueMaps;
    Regexes const& regexes;
    LuaScriptMap const& luaScripts;
    std::uint32_t parseType;
    std::string const& pairDelim;
    std::string const& encapsulator;
    std::string const& valueDelim;
    char pairDelimEscape;
    char valueDelimEscape;
    bool missingField;
    MessageDefinition::Discoverable discoverable;
    std::optional<bool> prioritize;
    bool iso8859;
};

// A HEADER or MESSAGE of the legacy device format.
class LumivaneDefinition : public MessageDefinition {
public:
    LumivaneDefinition(ParseFile const* file, VariableMapBase* variables, MessageAttributes const& attributes);

    void setBaseMessage(MessageDefinition const*) override {}
    int getContentVersion() const override { return 1; }

    std::string const& eventCatId() const { return _eventCatId; }
    std::uint32_t eventCatIdNum() const { return _eventCatIdNum; }
    std::string const& eventCatName() const { return _eventCatName; }
    std::string getContentString() const { return _contentText; }
    std::string const& insertBefore() const { return _insertBefore; }
    void setInsertBefore(std::string const& id) { _insertBefore = id; }
    std::string const& insertAfter() const { return _insertAfter; }
    void setInsertAfter(std::string const& id) { _insertAfter = id; }
    bool isCustom() const { return _custom; }
    void setIsCustomfile(bool custom) { _custom = custom; }
    std::uint64_t fileOrder() const { return _fileOrder; }
    void setFileOrder(std::uint64_t order) { _fileOrder = order; }

    // Builds the content, its functors and the message id function from the attributes.
    void parseContent(MessageAttributes const& attributes);

private:
    std::string _eventCatId;
    std::uint32_t _eventCatIdNum;
    std::string _eventCatName;
    std::string _contentText;
    std::string _insertBefore;
    std::string _insertAfter;
    bool _custom = false;
    std::uint64_t _fileOrder = 0;
};

// A header or message profile of the newer device format.
class KestrovaneDefinition : public MessageDefinition {
public:
    // With a base (identical element, or the first of an id set) the content and message-id function
    // are shared and nothing is parsed.
    KestrovaneDefinition(ParseFile const* file, VariableMapBase* variables, std::string id, std::string vendorId,
                         std::string overrideId, std::string extensionId, std::uint32_t parseType,
                         XmlNode const* element, LookupPtr const& lookup, ValueMaps const& valueMaps,
                         Regexes const& regexes, FunctorMaps const& functorMaps, LuaScriptMap const& luaScripts,
                         MessageDefinition const* base, LuaState* lua);

    // Checks a replacement against the message it replaces; an extension takes the base's fields
    // and content elements in front of its own.
    void setBaseMessage(MessageDefinition const* base) override;
    int getContentVersion() const override { return 2; }

    // The profile element into content, fields, functors, priority and message-id function.
    void parseContent(XmlNode const* element, LuaState* lua, LookupPtr const& lookup, ValueMaps const& valueMaps,
                      Regexes const& regexes, FunctorMaps const& functorMaps, LuaScriptMap const& luaScripts);
};

} // namespace zt::lumivane
