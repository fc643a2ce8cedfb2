// Replays the fuzz corpus of raw-log intake, damaged store files and hash side files through the fuzz targets'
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

TEST(DataFuzzCorpus, HashSideFilesAreExtendedOrRefusedUnchanged)
{
    zt::test::replayFuzzCorpus("hashrecord", zt::fuzz::fuzzHashRecord);
}

} // namespace
