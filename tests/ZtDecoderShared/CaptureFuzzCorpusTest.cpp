// Replays the capture stage fuzz corpus through the fuzz target's own entry function.

#include "../../fuzz/CaptureFuzzEntry.h"

#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(CaptureFuzzCorpus, Replay)
{
    zt::test::replayFuzzCorpus("capture", zt::fuzz::fuzzCaptureStage);
}
