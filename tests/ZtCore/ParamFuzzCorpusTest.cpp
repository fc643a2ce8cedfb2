// Replays the fuzz corpus of parameter texts through the fuzz target's own entry function: every
// input must end in a result or one of the system's exceptions.

#include "../../fuzz/ParamFuzzEntries.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

TEST(ParamFuzzCorpus, InputsEndInResultOrSystemError)
{
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::directory_iterator(std::filesystem::path(ZT_TEST_DATA_DIR) / "fuzz" / "param"))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (auto const& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_NO_THROW(zt::fuzz::fuzzParamText(zt::test::readFile(file.string())));
    }
}

} // namespace
