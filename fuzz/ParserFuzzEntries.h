#pragma once

// The entry functions of the rule and query parser fuzz targets, shared with the unit test that
// replays their corpus. Text that the parsers refuse must end in one of the system's exceptions;
// anything else escaping (or an assertion) is a finding.

#include "ZtCore/Exception.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Rules/QueryParser.h"
#include "ZtData/Rules/Rule.h"
#include "ZtData/Rules/RuleParser.h"
#include "ZtData/Rules/RulesEngine.h"
#include "ZtData/Rules/TokenValues.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace zt::fuzz {

// A language with a key of every comparable format, an alias group, an entity over two keys and a
// renamed key with its former name, and one session of values for them.
struct ParserFuzzFixture {
    Language language;
    DereferencedEntityMap entities;
    std::vector<std::pair<std::string, std::string>> session;

    ParserFuzzFixture()
    {
        struct Key {
            char const* name;
            ZtVariantFormat format;
            uint32_t flags;
        } const keys[] = {
            {"ip.src", ztIPv4, 0},        {"ip.dst", ztIPv4, 0},        {"ipv6.src", ztIPv6, 0},
            {"eth.src", ztMAC, 0},        {"port", ztUInt16, 0},        {"service", ztUInt8, 0},
            {"size", ztUInt32, 0},        {"bytes", ztUInt64, 0},       {"delta", ztInt32, 0},
            {"offset", ztInt64, 0},       {"score", ztFloat64, 0},      {"ratio", ztFloat32, 0},
            {"host", ztText, 0},          {"payload", ztBinary, 0},     {"time", ztTimeT, 0},
            {"day", ztDayOfWeek, 0},      {"hour", ztHourOfDay, 0},     {"user.old", ztText, 0},
            {"ip.all", ztIPv4, LanguageToken::ENTITY},
            {"user.new", ztText, LanguageToken::KEYRENAMES},
        };
        for (Key const& k : keys)
            language.addToken(LanguageKey(k.name), k.format, "", LanguageToken::IndexValues, 0, k.flags, 0, 0, 0,
                              LanguageToken::none, 1.0, 256);
        auto any = language.addToken(LanguageKey("ip.any"), ztIPv4, "", LanguageToken::IndexValues, 0, 0, 0, 0, 0,
                                     LanguageToken::none, 1.0, 256);
        any->addAlias(token("ip.src"));
        any->addAlias(token("ip.dst"));
        entities["ip.all"] = {token("ip.src"), token("ip.dst")};
        entities["user.new"] = {token("user.new"), token("user.old")};
        session = {
            {"ip.src", "10.1.2.3"},   {"ip.dst", "192.168.0.1"}, {"ipv6.src", "2001:db8::1"},
            {"eth.src", "00:11:22:33:44:55"}, {"port", "80"},   {"port", "443"},
            {"service", "6"},         {"size", "1500"},          {"bytes", "18446744073709551615"},
            {"delta", "-5"},          {"offset", "-9223372036854775808"}, {"score", "2.5"},
            {"ratio", "0.5"},         {"host", "Mail.Example.com"}, {"time", "1000"},
            {"user.old", "alice"},    {"user.new", "bob"},
        };
    }

    ConstLanguageTokenPtr token(char const* name) const { return language.getToken(LanguageKey(name)); }
};

inline ParserFuzzFixture const& parserFuzzFixture()
{
    static ParserFuzzFixture const fixture;
    return fixture;
}

// Runs a compiled rule the ways the service does: expanded, matched alone and through an engine,
// against a full session and an empty one.
inline void exerciseRule(RulePtr rule, Language const& language)
{
    ParserFuzzFixture const& fixture = parserFuzzFixture();
    rule->expandEntitiesAndRenames(fixture.entities, language);
    rule->buildRuleTree();

    std::deque<Variant> store;
    TokenValues values(language, 5);
    for (auto const& [name, text] : fixture.session) {
        auto token = language.getToken(LanguageKey(name));
        store.emplace_back(text, token->format());
        values.add(token->id(), store.back());
    }
    (void)rule->match(values);
    std::vector<Range> ranges;
    rule->getPostFilterRanges(language.getToken(LanguageKey("port")), ranges);

    RulesEngine engine;
    engine.addRule(1, 1, std::move(rule), 0, "fuzz");
    engine.maskTokenValues(values);
    (void)engine.match(values, false);
    values.clear();
    unsigned position = 0;
    (void)engine.match(values, position);
}

inline void fuzzRuleText(std::string const& text)
{
    ParserFuzzFixture const& fixture = parserFuzzFixture();
    try {
        exerciseRule(parseRule(fixture.language, text), fixture.language);
    } catch (Exception const&) {
    }
    // The growing form adds unknown keys to its own copy of the language.
    Language growing(fixture.language);
    try {
        exerciseRule(parseRule(growing, text), growing);
    } catch (Exception const&) {
    }
}

inline void fuzzQueryText(std::string const& text)
{
    QueryParser::Query query;
    try {
        query = QueryParser::parseQuery(text);
        (void)query.getSelect();
    } catch (Exception const&) {
        return;
    }
    if (query.where)
        fuzzRuleText(*query.where);
}

} // namespace zt::fuzz
