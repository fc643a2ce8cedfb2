// Replays the fuzz corpus of raw-log intake and of damaged store files through the fuzz targets'
// own entry functions.

#include "../../fuzz/DataFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(DataFuzzCorpus, LogIntakeInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("logintake", zt::fuzz::fuzzLogIntake);
}

TEST(DataFuzzCorpus, StoreFileInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("storefile", zt::fuzz::fuzzStoreFile);
}

} // namespace
