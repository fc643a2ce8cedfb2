// Replays the fuzz corpus of the rule and query parsers through the fuzz targets' own entry
// functions: every input must end in a result or one of the system's exceptions.

#include "../../../fuzz/ParserFuzzEntries.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::filesystem::path> corpus(char const* name)
{
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::directory_iterator(std::filesystem::path(ZT_TEST_DATA_DIR) / "fuzz" / name))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ParserFuzzCorpus, RuleInputsEndInResultOrSystemError)
{
    auto const files = corpus("rule");
    ASSERT_FALSE(files.empty());
    for (auto const& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_NO_THROW(zt::fuzz::fuzzRuleText(zt::test::readFile(file.string())));
    }
}

TEST(ParserFuzzCorpus, QueryInputsEndInResultOrSystemError)
{
    auto const files = corpus("query");
    ASSERT_FALSE(files.empty());
    for (auto const& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_NO_THROW(zt::fuzz::fuzzQueryText(zt::test::readFile(file.string())));
    }
}

} // namespace
