// Entities, key renames and merging a newly loaded language into the one in use: ids handed out
// before a merge stay valid in both languages.

#include "ZtData/Language/Language.h"

#include "ZtCore/Exception.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zt::test {
namespace {

using T = LanguageToken;

LanguageTokenPtr addKey(Language& language, char const* name, ZtVariantFormat format = ztIPv4,
                        T::TokenLevel level = T::IndexValues, std::uint32_t flags = 0)
{
    return language.addToken(LanguageKey(name), format, "", level, 0, flags, 0, 0, 0, T::none, 1.0, 256);
}

std::vector<std::string> namesOf(Language const& language)
{
    std::vector<std::string> names;
    for (auto const& token : language.tokens())
        names.push_back(token->name());
    return names;
}

TEST(LanguageEntities, DefineReplaceAndRefuse)
{
    Language language;
    auto const src = addKey(language, "ip.src");
    auto const dst = addKey(language, "ip.dst");
    addKey(language, "service", ztUInt16);
    addKey(language, "ip.idx", ztIPv4, T::IndexKeys);

    language.addEntity("ip.all", "Any address", {"ip.src", "ip.dst"});
    auto const entity = language.getToken(LanguageKey("ip.all"));
    ASSERT_TRUE(entity);
    EXPECT_EQ(entity->format(), ztIPv4);
    EXPECT_EQ(entity->level(), T::IndexValues);
    EXPECT_NE(entity->flags() & T::ENTITY, 0u);
    EXPECT_EQ(language.getEntities().at("ip.all"), (std::vector<LanguageTokenId>{src->id(), dst->id()}));
    EXPECT_EQ(language.checkExistingEntity("ip.all"), entity->flags());
    EXPECT_EQ(language.checkExistingEntity("nothing"), 0u);

    {
        LogCapture const log;
        language.addEntity("ip.all", "Any address", {"ip.dst"});
        EXPECT_EQ(log.find("Modifying language entity: ip.all").size(), 1u);
    }
    EXPECT_EQ(language.getEntities().at("ip.all"), std::vector<LanguageTokenId>{dst->id()});

    struct Refusal {
        char const* name;
        std::vector<std::string> keys;
        char const* text;
    } const refusals[] = {
        {"ip.src", {"ip.dst"}, "Entity name ip.src conflicts with an existing key definition"},
        {"e1", {"ip.src", "nokey"}, "Language entity e1 references undefined key nokey"},
        {"e2", {}, "Language entity e2 does not reference any keys"},
        {"e3", {"ip.src", "service"}, "Entity e3 has a non-matching format for referenced key service"},
        {"e4", {"ip.src", "ip.idx"}, "Entity e4 has a non-matching index level for referenced key ip.idx"},
    };
    std::uint32_t const count = language.tokenCount();
    for (Refusal const& r : refusals) {
        try {
            language.addEntity(r.name, "", r.keys);
            ADD_FAILURE() << r.name << " was accepted";
        } catch (Exception const& e) {
            EXPECT_EQ(e.message(), r.text);
        }
        EXPECT_EQ(language.getEntities().count(r.name), 0u) << r.name;
    }
    EXPECT_EQ(language.tokenCount(), count);
    EXPECT_EQ(language.getToken(LanguageKey("ip.src"))->flags(), 0u);
}

TEST(LanguageEntities, KeyRenames)
{
    Language language;
    auto const key = addKey(language, "host.new", ztText);
    auto const a = addKey(language, "host.a", ztText);
    auto const b = addKey(language, "host.b", ztText);
    addKey(language, "host.num", ztUInt32);

    language.addKeyRenames(key->id(), {});
    EXPECT_TRUE(language.getEntities().empty());
    EXPECT_EQ(language.getToken(key->id())->flags(), 0u);

    language.addKeyRenames(key->id(), {"host.a", "host.b"});
    EXPECT_EQ(language.getEntities().at("host.new"), (std::vector<LanguageTokenId>{key->id(), a->id(), b->id()}));
    EXPECT_NE(language.getToken(key->id())->flags() & T::KEYRENAMES, 0u);

    for (auto const& [older, text] :
         {std::pair{"host.x", "Renamed key host.x is not defined"},
          std::pair{"host.num", "Renamed key host.new has a non-matching format for referenced key host.num"}}) {
        try {
            language.addKeyRenames(key->id(), {older});
            ADD_FAILURE() << older;
        } catch (Exception const& e) {
            EXPECT_EQ(e.message(), text);
        }
    }
    EXPECT_THROW(language.addKeyRenames(99, {"host.a"}), Exception);
}

TEST(LanguageMerge, IntoItselfKeepsIdsAndAddsNothing)
{
    Language current;
    addKey(current, "ip.src");
    addKey(current, "ip.dst");
    addKey(current, "service", ztUInt16, T::IndexKeys, T::SINGLETON);
    current.addEntity("ip.all", "Any address", {"ip.src", "ip.dst"});
    auto const other = std::make_shared<Language>(current);

    LanguagePtr const result = current.merge(other);
    EXPECT_EQ(namesOf(*result), namesOf(current));
    EXPECT_EQ(current.tokenCount(), 4u);
    for (auto const& token : current.tokens()) {
        auto const merged = result->getToken(token->id());
        EXPECT_EQ(merged->name(), token->name());
        EXPECT_EQ(merged->format(), token->format());
        EXPECT_EQ(merged->level(), token->level());
        EXPECT_EQ(merged->flags(), token->flags());
    }
    EXPECT_EQ(result->getEntities(), current.getEntities());
}

// Keys only the other language has get one new id, the same in the language in use and in the
// result; shared keys take the other's definition unless their format changed.
TEST(LanguageMerge, NewKeysShareTheirIdsAndFormatsNeverChange)
{
    Language current;
    addKey(current, "ip.src");
    addKey(current, "service", ztUInt16);
    addKey(current, "user", ztText);
    auto other = std::make_shared<Language>();
    addKey(*other, "zeta", ztText);
    addKey(*other, "alpha", ztUInt32);
    addKey(*other, "service", ztUInt16, T::IndexKeys, T::SINGLETON);
    addKey(*other, "ip.src", ztText);

    LogCapture const log;
    LanguagePtr const result = current.merge(other);
    std::vector<std::string> const expected{"ip.src", "service", "user", "alpha", "zeta"};
    EXPECT_EQ(namesOf(*result), expected);
    EXPECT_EQ(namesOf(current), expected);

    EXPECT_EQ(result->getToken(LanguageKey("ip.src"))->format(), ztIPv4);
    EXPECT_EQ(log.find("The format of a language token cannot be changed: 'ip.src'").size(), 1u);
    auto const service = result->getToken(LanguageKey("service"));
    EXPECT_EQ(service->level(), T::IndexKeys);
    EXPECT_EQ(service->flags(), std::uint32_t(T::SINGLETON));
    // The language in use takes the other's flags, not its other attributes.
    EXPECT_EQ(current.getToken(LanguageKey("service"))->flags(), std::uint32_t(T::SINGLETON));
    EXPECT_EQ(current.getToken(LanguageKey("service"))->level(), T::IndexValues);
    EXPECT_EQ(result->getToken(LanguageKey("alpha"))->format(), ztUInt32);

    // The other language had no entities: neither has the result.
    EXPECT_TRUE(result->getEntities().empty());
    EXPECT_FALSE(
        log.find("Replaced existing entity list (keys count: 0)  with new entity list (keys count: 0)").empty());
}

TEST(LanguageMerge, TakesTheOthersEntitiesAndRenames)
{
    Language current;
    addKey(current, "ip.src");
    current.addEntity("ip.old", "", {"ip.src"});
    auto other = std::make_shared<Language>();
    addKey(*other, "ip.src");
    addKey(*other, "ip.dst");
    other->addEntity("ip.all", "Any address", {"ip.src", "ip.dst"});
    auto const renamed = addKey(*other, "host.new", ztText);
    addKey(*other, "host.old", ztText);
    other->addKeyRenames(renamed->id(), {"host.old"});

    LanguagePtr const result = current.merge(other);
    Language::EntityMap const entities = result->getEntities();
    // Entries of the language in use that the other does not repeat are not carried over.
    EXPECT_EQ(entities.count("ip.old"), 0u);
    auto const id = [&](char const* name) { return result->getToken(LanguageKey(name))->id(); };
    EXPECT_EQ(entities.at("ip.all"), (std::vector<LanguageTokenId>{id("ip.src"), id("ip.dst")}));
    EXPECT_EQ(entities.at("host.new"), (std::vector<LanguageTokenId>{id("host.new"), id("host.old")}));
    EXPECT_NE(result->getToken(LanguageKey("host.new"))->flags() & T::KEYRENAMES, 0u);
    EXPECT_EQ(result->getToken(LanguageKey("ip.all"))->description(), "Any address");
    // The language in use keeps its own map.
    EXPECT_EQ(current.getEntities().count("ip.old"), 1u);
}

} // namespace
} // namespace zt::test
