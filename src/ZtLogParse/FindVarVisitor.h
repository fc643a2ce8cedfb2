#pragma once

// Finding the content element that defines a variable, and the quoting rules of function arguments.

#include "ZtLogParse/MessageDefinition.h"

#include <string>
#include <utility>

namespace zt::lumivane {

// Answers, for one content element, whether it defines the name sought, and leaves its address in
// the result: a Variable of that name (also inside alternatives), a Context naming it, or a Forced
// whose functor is built and assigns it.
class FindVarVisitor {
public:
    FindVarVisitor(MessageDefinition::VariableRefType& result, std::string name)
        : _result(result), _name(std::move(name))
    {
    }

    bool operator()(Variable const& variable) const;
    bool operator()(Literal const&) const { return false; }
    bool operator()(Alternatives const& alternatives) const;
    bool operator()(Forced const& forced) const;
    bool operator()(PayloadElement const&) const { return false; }
    bool operator()(Context const& context) const;

private:
    MessageDefinition::VariableRefType& _result;
    std::string _name;
};

// A found element as a function argument descriptor (a null Variable for one not found).
Function::Arg toFunctionArg(MessageDefinition::VariableRefType const& ref);

// Content refused while a definition compiles: a LogicError without module, code 0.
[[noreturn]] void refuseContent(std::string const& message, char const* function, int line);

// At least two characters, starting and ending with an apostrophe.
bool isQuoted(std::string const& text);
// A quoted text without its apostrophes, each backslash dropped and the character after it kept; an
// unquoted text unchanged.
std::string removeQuotesAndEscapes(std::string const& text);

} // namespace zt::lumivane
