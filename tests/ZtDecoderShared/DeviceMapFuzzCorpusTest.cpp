// Replays the fuzz corpus of the learned device mapping file through the fuzz target's entry
// function.

#include "../../fuzz/LogParseFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceMapFuzzCorpus, InputsLoadAndComeBackUnchanged)
{
    zt::test::replayFuzzCorpus("devicemap", zt::fuzz::fuzzDeviceMapFile);
}

} // namespace
