// Tokens taken from another language or a copied language keep the whole key definition.

#include "ZtData/Language/Language.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using T = zt::LanguageToken;

// A key with every attribute away from its default, the flags claiming aliases and a transform.
zt::LanguageTokenPtr addFullKey(zt::Language& lang, char const* name)
{
    auto t = lang.addToken(zt::LanguageKey(name), ztText, "d", T::IndexValues, 7, T::SINGLETON, 2, 64, 3, T::edge,
                           0.5, 1024);
    t->addValueAlias("a", "b", "$alias");
    t->setDeprecated(true);
    zt::Variant value;
    value.setText("x", 1);
    t->addValueOverride(value, true);
    t->setTransform("host.dst");
    return t;
}

void expectFullKey(T const& t, char const* name)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(t.name(), name);
    EXPECT_EQ(t.format(), ztText);
    EXPECT_EQ(t.level(), T::IndexValues);
    EXPECT_EQ(t.valueMax(), 7u);
    EXPECT_EQ(t.description(), "d");
    EXPECT_EQ(t.flags(), uint32_t(T::SINGLETON | T::ALIASES | T::TRANSFORM));
    EXPECT_EQ(t.thread(), 2u);
    EXPECT_EQ(t.getValueAliases().size(), 1u);
    EXPECT_EQ(t.getMaxLen(), 64u);
    EXPECT_EQ(t.getMinLen(), 3u);
    EXPECT_EQ(t.maxValueLen(), 1024u);
    EXPECT_EQ(t.getNGrams(), T::edge);
    EXPECT_EQ(t.getThreshold(), 0.5);
    EXPECT_TRUE(t.isDeprecated());
    zt::Variant value;
    value.setText("x", 1);
    EXPECT_TRUE(t.getValueOverrideFilter(value));
    ASSERT_NE(t.getTransform(), nullptr);
    EXPECT_EQ(t.getTransform()->destination, "host.dst");
}

TEST(LanguageCopy, KeepsEveryAttributeAndSharesNoToken)
{
    zt::Language source;
    source.addToken(zt::LanguageKey("ip.src"), ztIPv4, "", T::IndexValues, 0, 0, 0, 0, 0, T::none, 1.0, 256);
    addFullKey(source, "alias.host");

    zt::Language copy(source);
    ASSERT_EQ(copy.tokenCount(), 2u);
    auto copied = copy.getToken(zt::LanguageKey("alias.host"));
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->id(), 1u);
    expectFullKey(*copied, "alias.host");
    EXPECT_NE(copied, source.getToken(1));
    EXPECT_EQ(copy.getTruncationMap().count(zt::LanguageKey("alias.host")), 0u) << "n-gram keys are not truncated";

    // Changing the copy leaves the source alone.
    copy.addToken(zt::LanguageKey("alias.host"), ztText, "d", T::IndexValues, 7, T::SINGLETON, 2, 8, 3, T::edge, 0.5,
                  1024);
    EXPECT_EQ(copy.getToken(1)->getMaxLen(), 8u);
    EXPECT_EQ(source.getToken(1)->getMaxLen(), 64u);
}

// A token taken into another language keeps its definition under an id of that language.
TEST(LanguageNewToken, FromAnotherLanguagesTokenKeepsEveryAttribute)
{
    zt::Language other;
    auto const full = addFullKey(other, "alias.host");

    zt::Language lang;
    lang.addToken(zt::LanguageKey("ip.src"), ztIPv4, "", T::IndexValues, 0, 0, 0, 0, 0, T::none, 1.0, 256);
    auto const taken = lang.newToken(*full);
    EXPECT_EQ(taken->id(), 1u);
    EXPECT_EQ(full->id(), 0u);
    expectFullKey(*taken, "alias.host");
    EXPECT_EQ(lang.getToken(zt::LanguageKey("alias.host")), taken);
}

// ip.addr stands for ip.src and ip.dst, the way the address parsers register it.
zt::LanguageTokenPtr addAddressKeys(zt::Language& lang)
{
    auto const add = [&lang](char const* name) {
        return lang.addToken(zt::LanguageKey(name), ztIPv4, "", T::IndexValues, 0, 0, 0, 0, 0, T::none, 1.0, 256);
    };
    auto const src = add("ip.src");
    auto const dst = add("ip.dst");
    auto const addr = add("ip.addr");
    addr->addAlias(src);
    addr->addAlias(dst);
    return addr;
}

// The aliases of `name` are exactly the tokens `lang` holds now under `expected`.
void expectAliases(zt::Language const& lang, char const* name, std::vector<char const*> const& expected)
{
    SCOPED_TRACE(name);
    auto const token = lang.getToken(zt::LanguageKey(name));
    ASSERT_NE(token, nullptr);
    ASSERT_EQ(token->aliases().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(token->aliases()[i], lang.getToken(zt::LanguageKey(expected[i]))) << expected[i];
}

TEST(LanguageAliases, CopyNamesItsOwnTokens)
{
    auto source = std::make_unique<zt::Language>();
    addAddressKeys(*source);
    zt::Language const copy(*source);
    source.reset(); // nothing of the copy may lead back into the source
    expectAliases(copy, "ip.addr", {"ip.src", "ip.dst"});
    EXPECT_EQ(copy.getToken(zt::LanguageKey("ip.addr"))->aliases()[0]->id(), 0u);
}

// A redefinition publishes a new token object: the aliases naming it follow, also through a
// token that is itself an alias and through aliases that name each other.
TEST(LanguageAliases, FollowRedefinitions)
{
    zt::Language lang;
    auto const addr = addAddressKeys(lang);
    auto const any = lang.addToken(zt::LanguageKey("any.addr"), ztIPv4, "", T::IndexNone, 0, 0, 0, 0, 0, T::none,
                                   1.0, 256);
    any->addAlias(addr); // an alias of an alias
    auto const left = lang.addToken(zt::LanguageKey("left"), ztText, "", T::IndexNone, 0, 0, 0, 0, 0, T::none, 1.0, 256);
    auto const right = lang.addToken(zt::LanguageKey("right"), ztText, "", T::IndexNone, 0, 0, 0, 0, 0, T::none, 1.0,
                                     256);
    left->addAlias(right);
    right->addAlias(left);
    auto const open = lang.addToken(zt::LanguageKey("open"), ztUndefined, "", T::IndexNone, 0, 0, 0, 0, 0, T::none,
                                    1.0, 256);
    auto const pending = lang.getToken(zt::LanguageKey("pending"), ztText, "");
    pending->addAlias(open);
    auto const before = lang.getToken(zt::LanguageKey("ip.addr"));

    // A new level for ip.src; the same definition again changes nothing.
    lang.addToken(zt::LanguageKey("ip.src"), ztIPv4, "", T::IndexKeys, 0, 0, 0, 0, 0, T::none, 1.0, 256);
    lang.addToken(zt::LanguageKey("ip.src"), ztIPv4, "", T::IndexKeys, 0, 0, 0, 0, 0, T::none, 1.0, 256);
    lang.addToken(zt::LanguageKey("left"), ztText, "d", T::IndexNone, 0, 0, 0, 0, 0, T::none, 1.0, 256);
    lang.getToken(zt::LanguageKey("open"), ztUInt8, "later"); // the format filled in
    expectAliases(lang, "ip.addr", {"ip.src", "ip.dst"});
    expectAliases(lang, "any.addr", {"ip.addr"});
    expectAliases(lang, "left", {"right"});
    expectAliases(lang, "right", {"left"});
    expectAliases(lang, "pending", {"open"});
    EXPECT_EQ(lang.getToken(zt::LanguageKey("pending"))->aliases()[0]->format(), ztUInt8);
    EXPECT_EQ(lang.getToken(zt::LanguageKey("ip.addr"))->aliases()[0]->level(), T::IndexKeys);
    EXPECT_EQ(lang.getToken(zt::LanguageKey("right"))->aliases()[0]->description(), "d");
    // Readers holding the old ip.addr keep the definition they had.
    EXPECT_EQ(before->aliases()[0]->level(), T::IndexValues);
    EXPECT_EQ(lang.tokenCount(), 8u);
}

// Aliases that name each other hold each other: the tokens outlived their language (and the
// replaced ones their redefinition), which LeakSanitizer reported. A token still held elsewhere
// (a rule's) keeps its aliases, and the tokens they reach keep theirs.
TEST(LanguageAliases, CyclesAreFreedWithTheLanguageUnlessATokenIsStillHeld)
{
    struct Case {
        char const* what;
        char const* keep; // the key of a token held past the language, or null
        bool redefine;    // "left" redefined once before the language goes
    };
    for (Case const c : {Case{"a two-token cycle", nullptr, false}, Case{"replaced tokens of a cycle", nullptr, true},
                         Case{"a held token keeps its cycle", "left", false},
                         Case{"a held replaced token keeps its cycle", "left", true}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::weak_ptr<zt::LanguageToken const>> watched;
        zt::ConstLanguageTokenPtr kept;
        {
            zt::Language lang;
            auto const left = lang.addToken(zt::LanguageKey("left"), ztText, "", T::IndexNone, 0, 0, 0, 0, 0, T::none,
                                            1.0, 256);
            auto const right = lang.addToken(zt::LanguageKey("right"), ztText, "", T::IndexNone, 0, 0, 0, 0, 0,
                                             T::none, 1.0, 256);
            left->addAlias(right);
            right->addAlias(left);
            auto const self = lang.addToken(zt::LanguageKey("self"), ztText, "", T::IndexNone, 0, 0, 0, 0, 0, T::none,
                                            1.0, 256);
            self->addAlias(self);
            watched = {left, right, self};
            if (c.keep != nullptr)
                kept = lang.getToken(zt::LanguageKey(c.keep));
            if (c.redefine) {
                lang.addToken(zt::LanguageKey("left"), ztText, "again", T::IndexNone, 0, 0, 0, 0, 0, T::none, 1.0, 256);
                watched.push_back(lang.getToken(zt::LanguageKey("left")));
                watched.push_back(lang.getToken(zt::LanguageKey("right")));
            }
        }
        if (kept) {
            ASSERT_EQ(kept->aliases().size(), 1u);
            EXPECT_EQ(kept->aliases()[0]->key(), zt::LanguageKey("right"));
            ASSERT_EQ(kept->aliases()[0]->aliases().size(), 1u);
            EXPECT_EQ(kept->aliases()[0]->aliases()[0], kept);
            // A holder that outlives the language keeps the cycle; this one breaks it as it goes.
            auto const right = std::const_pointer_cast<zt::LanguageToken>(kept->aliases()[0]);
            std::const_pointer_cast<zt::LanguageToken>(kept)->setAliases({});
            right->setAliases({});
            kept.reset();
        } else {
            for (size_t i = 0; i < watched.size(); ++i)
                EXPECT_TRUE(watched[i].expired()) << i;
        }
        EXPECT_TRUE(watched[2].expired()); // "self" was not held
    }
}

// Keys added on other threads while the language is walked: each reader sees a consistent set.
TEST(LanguageLocking, ReadersWhileTokensAreAdded)
{
    zt::Language lang;
    constexpr int added = 2000;
    std::thread writer([&lang] {
        for (int i = 0; i < added; ++i)
            lang.addToken(zt::LanguageKey("k" + std::to_string(i)), ztText, "", T::IndexNone, 0, 0, 0, 8, 0, T::none,
                          1.0, 256);
    });
    std::size_t seen = 0;
    while (seen < added) {
        auto const truncation = lang.getTruncationMap();
        auto const tokens = lang.tokens();
        EXPECT_GE(tokens.size(), truncation.size());
        for (std::size_t i = 0; i < tokens.size(); ++i)
            ASSERT_EQ(tokens[i]->id(), i);
        seen = tokens.size();
    }
    writer.join();
    EXPECT_EQ(lang.getTruncationMap().size(), std::size_t(added));
}

// The entity map is handed out as a copy taken under the language's lock, never as a view of the
// language's own map that outlives the lock.
TEST(LanguageLocking, EntitiesAreACopy)
{
    static_assert(!std::is_reference_v<decltype(std::declval<zt::Language const&>().getEntities())>);
    zt::Language lang;
    EXPECT_TRUE(lang.getEntities().empty());
}

} // namespace
