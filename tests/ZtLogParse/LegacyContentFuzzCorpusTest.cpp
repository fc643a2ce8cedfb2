// Replays the fuzz corpus of legacy content texts through the fuzz target's entry function.

#include "../../fuzz/LegacyContentFuzzEntry.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(LegacyContentFuzzCorpus, InputsParseOrRaiseTheSystemsErrors)
{
    zt::test::replayFuzzCorpus("legacycontent", zt::fuzz::fuzzLegacyContent);
}

} // namespace
