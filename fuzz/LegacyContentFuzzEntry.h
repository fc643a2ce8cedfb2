#pragma once

// Entry function of the fuzz target over the content texts of legacy device definitions (the
// "content", "functions" and "messageid" attributes operators install). Shared with the tests that
// replay its corpus.
//
// The first byte chooses: bit 0 the ISO-8859-1 encoding, bit 1 a name-value message; the rest is
// the content, optionally followed by a NUL and a message-id functor text.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/MessageDefinitionParse.h"
#include "ZtLogParse/ValueMap.h"
#include "ZtLogParse/VariableDefinition.h"

#include <string>
#include <variant>

namespace zt::fuzz {

inline void checkElements(lumivane::UDSMessage const& message)
{
    for (auto const& element : message.content) {
        if (auto const* v = std::get_if<lumivane::Variable>(&element); v != nullptr && v->name.empty())
            finding("a variable without a name");
        if (auto const* l = std::get_if<lumivane::Literal>(&element); l != nullptr && l->text.empty())
            finding("an empty literal");
        if (auto const* a = std::get_if<lumivane::Alternatives>(&element)) {
            if (a->alternatives.empty())
                finding("alternatives without an alternative");
            for (auto const& alternative : a->alternatives)
                if (alternative.empty())
                    finding("an empty alternative");
        }
    }
}

inline void fuzzLegacyContent(std::string const& bytes)
{
    Selected const input = select(bytes);
    bool const iso = (input.selector & 1) != 0;
    bool const nameValue = (input.selector & 2) != 0;
    std::string_view const data = input.data;
    std::size_t const nul = data.find('\0');
    std::string const content(data.substr(0, nul));
    std::string const messageId(nul == std::string_view::npos ? std::string_view() : data.substr(nul + 1));

    lumivane::UDSMessage grammarOnly;
    try {
        lumivane::parseLegacyContent(content,
                                     iso ? lumivane::ContentEncoding::Iso8859_1 : lumivane::ContentEncoding::Utf8,
                                     grammarOnly);
        checkElements(grammarOnly);
    } catch (Exception const&) {
    } catch (...) {
        finding("the content grammar raised: " + currentExceptionText());
    }

    lumivane::LumivaneVariables variables;
    lumivane::ValueMaps valueMaps;
    lumivane::Regexes regexes;
    lumivane::LuaScriptMap luaScripts;
    std::string const id = "1";
    std::string const vendorId = "v";
    std::string const category = "1401000000";
    std::string const categoryName = "Unknown";
    std::string const pairDelim = " ";
    std::string const encapsulator = "\"";
    std::string const valueDelim = "=";
    try {
        lumivane::MessageAttributes const attributes(
            id, vendorId, content, messageId, 1401000000, category, categoryName, nullptr, valueMaps, regexes,
            luaScripts, nameValue ? lumivane::MessageDefinition::NAMEVALUE : lumivane::MessageDefinition::UNSTRUCTURED,
            pairDelim, encapsulator, valueDelim, 0, 0, false, lumivane::MessageDefinition::DISCOVERABLE, std::nullopt,
            iso);
        lumivane::LumivaneDefinition const definition(nullptr, &variables, attributes);
        if (!definition.contentSmart())
            finding("a definition without content");
        for (auto const& element : definition.content().content)
            if (auto const* forced = std::get_if<lumivane::Forced>(&element); forced != nullptr && !forced->function)
                finding("a functor left unbuilt");
    } catch (Exception const&) {
    } catch (...) {
        finding("building a definition raised: " + currentExceptionText());
    }
}

} // namespace zt::fuzz
