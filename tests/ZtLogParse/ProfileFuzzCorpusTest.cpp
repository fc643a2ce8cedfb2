// Replays the fuzz corpora of the newer-format profile reader and the CEF content reader through
// the fuzz targets' entry functions.

#include "../../fuzz/ProfileFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(ProfileFuzzCorpus, ProfilesBuildOrEndInSystemError)
{
    zt::test::replayFuzzCorpus("profile", zt::fuzz::fuzzProfile);
}

TEST(ProfileFuzzCorpus, CefFilesReadOrEndInSystemError)
{
    zt::test::replayFuzzCorpus("cefcontent", zt::fuzz::fuzzCefContent);
}

} // namespace
