// Replays the fuzz corpus of the event frame reader through the fuzz target's own entry function.

#include "../../fuzz/EventFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(EventFuzzCorpus, EventFrameInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("eventframe", zt::fuzz::fuzzEventFrames);
}

} // namespace
