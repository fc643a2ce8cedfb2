#pragma once

// The newer format's transform elements, each turned into a functor (a Forced assignment of a
// constant or of a call of the function library), and the unstructured content of a profile's
// EventText. The builders of the newer-format definitions call these; argument counts and forms are
// checked later, when the functors are bound to the function library.

#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/UDSContent.h"

#include <functional>
#include <string>
#include <vector>

namespace zt {
class XmlNode;
}

namespace zt::lumivane {

// Appends prefix + the element's text when the element is present.
void addArgument(XmlNode const* element, std::vector<FunctionArgument>& list, std::string const& prefix = {});
// Appends a variable argument: in a header, a text equal to the message-id field name becomes
// `replacement`.
void addVarArgument(XmlNode const* element, std::vector<FunctionArgument>& list, bool header,
                    std::string const& messageIdField, std::string const& replacement,
                    std::string const& prefix = {});

// One transform element into `forced` (target `target`); false when the element is no transform
// (logged) or names no call. Throws zt::LogicError for a Lua script that is missing or not loaded.
bool parseFunctor(XmlNode const* transform, std::string const& target, std::string const& messageIdField,
                  LuaScriptMap const& luaScripts, bool header, Forced& forced);

// Maps a field's source name onto the field's variable; false when the field has no variable.
using SourceNameMapper = std::function<bool(std::string const& ref, std::string const& sourceName)>;

// The functors of one Field element, added to `message`. With a definition element, only fields
// directly inside it count.
void parseFunctors(XmlNode const* definitionElement, bool header, std::string const& messageIdField,
                   UDSMessage& message, LuaScriptMap const& luaScripts, XmlNode const* field,
                   SourceNameMapper const& mapSourceName);

// The content pattern of an EventText element (may be null).
UDSMessagePtr parseUnstructuredDefinition(XmlNode const* eventText, std::string const& id,
                                          FunctionPtr& messageIdFunction, bool header, std::string& messageIdField);
// One child of an EventText element, appended to `message`.
void parseUnstructuredNode(XmlNode const* node, std::string const& id, UDSMessagePtr& message,
                           FunctionPtr& messageIdFunction, bool header, std::string& messageIdField);

} // namespace zt::lumivane
