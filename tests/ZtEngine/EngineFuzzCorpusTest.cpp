// Replays the fuzz corpus of the persisted command-line file through its own entry function.

#include "../../fuzz/CommandLineFuzzEntry.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineFuzzCorpus, PersistedCommandLinesReadAndApplyWithoutLeavingRefusedValues)
{
    zt::test::replayFuzzCorpus("commandline", zt::fuzz::fuzzCommandLineFile);
}

} // namespace
