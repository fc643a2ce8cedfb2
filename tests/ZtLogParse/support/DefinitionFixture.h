#pragma once

// Builds legacy definitions from a content text without a device file, and describes their
// functors as text, so that tables of cases can name what a content compiles to.

#include "ZtLogParse/AssignmentFunctions.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/ValueMap.h"
#include "ZtLogParse/VariableDefinition.h"

#include <memory>
#include <string>

namespace zt::lumivane::test {

inline std::string describe(Function::Arg const& arg)
{
    switch (arg.index()) {
    case 0:
        return std::get<0>(arg) ? "v:" + std::get<0>(arg)->name : std::string("v:null");
    case 1:
        return "h:" + std::get<1>(arg);
    case 2:
        return "$" + std::to_string(static_cast<int>(std::get<2>(arg)));
    case 3:
        return "f:" + std::get<3>(arg)->name;
    case 4:
        return "c:" + std::get<4>(arg)->name;
    default:
        return "#" + std::to_string(std::get<5>(arg));
    }
}

// «name lhs(arg,arg)», or «name(arg)» for a function that assigns no variable.
inline std::string describe(Function const& function)
{
    std::string out = function.name();
    if (auto const* assignment = dynamic_cast<AssignmentFunction const*>(&function))
        out += " " + assignment->lhs();
    out += "(";
    bool first = true;
    for (auto const& arg : function.signature()) {
        out += (first ? "" : ",") + describe(arg);
        first = false;
    }
    return out + ")";
}

struct DefinitionFixture {
    LumivaneVariables variables;
    ValueMaps valueMaps;
    Regexes regexes;
    LuaScriptMap luaScripts;
    std::string id = "m1";
    std::string vendorId = "v1";
    std::string category = "1401000000";
    std::string categoryName = "Unknown";
    std::string pairDelim = " ";
    std::string encapsulator;
    std::string valueDelim = "=";

    std::unique_ptr<LumivaneDefinition> build(std::string const& content, std::string const& messageId = "",
                                              std::uint32_t parseType = MessageDefinition::UNSTRUCTURED,
                                              bool iso = false, MessageDefinition const* base = nullptr)
    {
        MessageAttributes attributes(id, vendorId, content, messageId, 1401000000, category, categoryName, nullptr,
                                     valueMaps, regexes, luaScripts, parseType, pairDelim, encapsulator, valueDelim,
                                     0, 0, false, MessageDefinition::DISCOVERABLE, std::nullopt, iso);
        attributes.base = base;
        return std::make_unique<LumivaneDefinition>(nullptr, &variables, attributes);
    }

    // The functors of the content's Forced elements in content order, separated by "; ".
    static std::string functors(MessageDefinition const& definition)
    {
        std::string out;
        for (auto const& element : definition.content().content)
            if (auto const* forced = std::get_if<Forced>(&element))
                out += (out.empty() ? "" : "; ") + (forced->function ? describe(*forced->function) : "none");
        return out;
    }
};

} // namespace zt::lumivane::test
