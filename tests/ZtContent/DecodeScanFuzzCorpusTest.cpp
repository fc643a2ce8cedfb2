// Replays the seeds of the decode scanner fuzz target through its own entry function.

#include "../../fuzz/ContentFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(DecodeScanFuzzCorpus, EveryScanEndsWithinItsData)
{
    zt::test::replayFuzzCorpus("decodescan", zt::fuzz::fuzzDecodeScan);
}

} // namespace
