#pragma once

// The legacy content grammar: a pattern text into the ordered elements of a UDSMessage.

#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/UDSContent.h"

#include <boost/exception/error_info.hpp>

#include <string>
#include <string_view>

namespace zt::lumivane {

// The unread rest of a content text where an expected part was missing.
using ExpectationFailureStart = boost::error_info<struct expectation_failure_start_tag, std::string>;
// The whole message-id functor text that did not read.
using MessageIdInfo = boost::error_info<struct message_id_tag, std::string>;

enum class ContentEncoding {
    Utf8,
    Iso8859_1,
};

// Appends the elements of text to message. A text that does not read raises "Expected %1%" with the
// unread rest attached; in UTF-8 mode an invalid sequence raises a RangeError. Elements appended
// before an error stay.
void parseLegacyContent(std::string_view text, ContentEncoding encoding, UDSMessage& message);

// Attaches the functions of a definition's content: an assignment function to every Forced, a
// context function to every Context, and resolves the escape pairs of literals («<<», «{{», and
// «||» inside alternatives).
class AttachAssignmentVisitor {
public:
    AttachAssignmentVisitor(MessageDefinition& definition, ValueMaps const& valueMaps, Regexes const& regexes,
                            FunctorMaps const& functorMaps, LuaScriptMap const& luaScripts, LookupPtr lookup,
                            LuaState* lua);

    // Visits every element of the list in order. Building a functor may add elements in front of
    // the list (or at its end); the walk goes by index and keeps its place.
    void visitAll(std::deque<ContentElement>& content);

    void operator()(Forced& forced);
    void operator()(Context& context);
    void operator()(Literal& literal);
    void operator()(Alternatives& alternatives);
    void operator()(Variable&) {}
    void operator()(PayloadElement&) {}

private:
    MessageDefinition& _definition;
    ValueMaps const& _valueMaps;
    Regexes const& _regexes;
    FunctorMaps const& _functorMaps;
    LuaScriptMap const& _luaScripts;
    LookupPtr _lookup;
    LuaState* _lua;
    bool _insideAlternatives = false;
};

} // namespace zt::lumivane
