#pragma once

// Replays the seed corpus of a fuzz target (tests/data/fuzz/<name>) through the target's own entry
// function: every input must end in a result or one of the system's exceptions.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace zt::test {

inline std::vector<std::filesystem::path> fuzzCorpus(char const* name)
{
    std::vector<std::filesystem::path> files;
    for (auto const& entry : std::filesystem::directory_iterator(std::filesystem::path(ZT_TEST_DATA_DIR) / "fuzz" / name))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

template <class Entry>
void replayFuzzCorpus(char const* name, Entry entry)
{
    auto const files = fuzzCorpus(name);
    ASSERT_FALSE(files.empty()) << name;
    for (auto const& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_NO_THROW(entry(readFile(file.string())));
    }
}

} // namespace zt::test
