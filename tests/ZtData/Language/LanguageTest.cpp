// Tokens taken from another language or a copied language keep the whole key definition.

#include "ZtData/Language/Language.h"

#include <gtest/gtest.h>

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

} // namespace
