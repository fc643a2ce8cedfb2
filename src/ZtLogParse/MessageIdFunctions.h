#pragma once

// The functions that compute a header's message id from the header's variables: STRCAT and STREND,
// built from the header's message-id text, and the variable dereference "null" for a header that
// captures the id in its "messageid" variable.

#include "ZtLogParse/Function.h"

namespace zt::lumivane {

// Concatenates the parts in order; an empty part stands for the next argument's text.
class StrCatFunction : public Function {
public:
    StrCatFunction(std::string name, ArgList args, std::vector<std::string> parts);
    void invoke(ResultType& result, ArgFunctors const& args) const override;

private:
    std::vector<std::string> _parts;
    std::size_t _expected;
};

// The argument's text without its first skip characters, as a view (no copy).
class StrEndFunction : public Function {
public:
    StrEndFunction(std::string name, ArgList args, unsigned long skip);
    void invoke(ResultType& result, ArgFunctors const& args) const override;

private:
    unsigned long _skip;
};

// The first argument's value as it is.
class NullFunction1 : public Function {
public:
    explicit NullFunction1(ArgList args);
    void invoke(ResultType& result, ArgFunctors const& args) const override;
};

} // namespace zt::lumivane
