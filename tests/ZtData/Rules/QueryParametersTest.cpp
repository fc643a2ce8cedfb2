// Flag texts of a query call.

#include "ZtData/Rules/QueryParameters.h"

#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

namespace {

using zt::QueryParameters;

TEST(QueryParameters, FlagTexts)
{
    struct Case {
        char const* text;
        std::uint32_t flags;
        bool refused;
    } const cases[] = {
        {"", 0, false},
        {"16384", 0x4000, false},
        {"Query_Log", QueryParameters::FLAG_QUERY_LOG, false},
        {"query-log, EXPERIMENTAL,", QueryParameters::FLAG_QUERY_LOG | QueryParameters::FLAG_EXPERIMENTAL, false},
        {"querylog,verbose", 0, true},
        // Digits beyond 32 bits are refused, not cut.
        {"99999999999", 0, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            EXPECT_EQ(QueryParameters::parseFlags(c.text), c.flags);
            EXPECT_FALSE(c.refused);
        } catch (zt::LogicError const& e) {
            EXPECT_TRUE(c.refused);
            EXPECT_EQ(e.module(), "SDK");
            EXPECT_EQ(e.code(), 111);
        }
    }
    QueryParameters const defaults;
    EXPECT_EQ(defaults._maxGroups, 1000u);
    EXPECT_EQ(defaults._sessionBatch, 100000u);
    EXPECT_FALSE(defaults._idRange);
}

} // namespace
