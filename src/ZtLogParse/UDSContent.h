#pragma once

// The parsed content of a message definition: the pattern elements in order and the definition's
// functor list. Definitions built from identical content share one UDSMessage.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zt::lumivane {

class AssignmentFunction;
class Function;
using AssignmentFunctionPtr = std::shared_ptr<AssignmentFunction>;
using FunctionPtr = std::shared_ptr<Function>;

// A named capture, «<name>».
struct Variable {
    std::string name;
};

// Plain text; escape pairs («<<», «{{») stay doubled until the content is assembled.
struct Literal {
    std::string text;
};

using AlternativeElement = std::variant<Variable, Literal>;

// «{a|b|c}»: each alternative is a non-empty list of variables and literals.
struct Alternatives {
    std::vector<std::vector<AlternativeElement>> alternatives;
};

struct ConstantValue {
    std::string text;
};

// One argument as written, quotes and backslashes included.
struct FunctionArgument {
    std::string text;
};

// Absent when the call has nothing but whitespace between its parentheses.
using OptionalFunctionArgumentsList = std::optional<std::vector<FunctionArgument>>;

struct FunctionCall {
    std::string name;
    OptionalFunctionArgumentsList args;
};

// «<@name:value>»: assigns a constant or the result of a function call to a variable.
struct Forced {
    std::string name;
    std::variant<ConstantValue, FunctionCall> value;
    // Built once the definition compiles its functors; empty until then.
    AssignmentFunctionPtr function;
};

// «<!payload>» or «<!payload:name>».
struct PayloadElement {
    std::optional<std::string> name;
};

// «<:c:name>»: the text before the first c of the message, assigned to name.
struct Context {
    char kind = 0;
    std::string name;
    AssignmentFunctionPtr function;
};

// Alternative index is the element kind: 0 Variable, 1 Literal, 2 Alternatives, 3 Forced,
// 4 payload, 5 Context.
using ContentElement = std::variant<Variable, Literal, Alternatives, Forced, PayloadElement, Context>;

// Functors and argument lists hold plain pointers to elements, so the element lists keep their
// elements in place when something is added at either end (deque), and every walk that may add
// elements goes by index.
struct UDSMessage {
    std::deque<ContentElement> content;
    std::deque<Forced> functors;

    void addFunctor(Forced const& forced) { functors.push_back(forced); }
};

using UDSMessagePtr = std::shared_ptr<UDSMessage>;

} // namespace zt::lumivane
