#pragma once

// A one-line text form of parsed content elements, so that tables of cases can name the expected
// result: V(name) L(text) A[...|...] F(name=C(text)) F(name=*fn(a,b)) F(name=*fn) P() P(name) X(c:name).

#include "ZtLogParse/UDSContent.h"

#include <string>

namespace zt::lumivane::test {

inline std::string dump(AlternativeElement const& element)
{
    if (auto const* v = std::get_if<Variable>(&element))
        return "V(" + v->name + ")";
    return "L(" + std::get<Literal>(element).text + ")";
}

inline std::string dump(Forced const& forced)
{
    std::string out = "F(" + forced.name + "=";
    if (auto const* constant = std::get_if<ConstantValue>(&forced.value)) {
        out += "C(" + constant->text + ")";
    } else {
        FunctionCall const& call = std::get<FunctionCall>(forced.value);
        out += "*" + call.name;
        if (call.args) {
            out += "(";
            for (std::size_t i = 0; i < call.args->size(); ++i)
                out += (i ? "," : "") + (*call.args)[i].text;
            out += ")";
        }
    }
    return out + ")";
}

inline std::string dump(ContentElement const& element)
{
    switch (element.index()) {
    case 0:
        return "V(" + std::get<Variable>(element).name + ")";
    case 1:
        return "L(" + std::get<Literal>(element).text + ")";
    case 2: {
        std::string out = "A[";
        bool firstAlternative = true;
        for (auto const& alternative : std::get<Alternatives>(element).alternatives) {
            out += firstAlternative ? "" : "|";
            firstAlternative = false;
            for (auto const& part : alternative)
                out += dump(part);
        }
        return out + "]";
    }
    case 3:
        return dump(std::get<Forced>(element));
    case 4: {
        auto const& name = std::get<PayloadElement>(element).name;
        return "P(" + (name ? *name : std::string()) + ")";
    }
    default: {
        Context const& context = std::get<Context>(element);
        return "X(" + std::string(1, context.kind) + ":" + context.name + ")";
    }
    }
}

inline std::string dump(UDSMessage const& message)
{
    std::string out;
    for (auto const& element : message.content)
        out += (out.empty() ? "" : " ") + dump(element);
    return out;
}

} // namespace zt::lumivane::test
