// Replays the corpus of the decompression fuzz target through its own entry function: every
// input must end in a true or false answer from each decoder, never an exception.

#include "../../../fuzz/DecompressFuzzEntry.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(DecompressFuzzCorpus, EveryInputEndsInAnAnswer)
{
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::directory_iterator(std::filesystem::path(ZT_TEST_DATA_DIR) / "fuzz" / "decompress"))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (auto const& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_NO_THROW(zt::fuzz::fuzzDecompress(zt::test::readFile(file.string())));
    }
}

} // namespace
