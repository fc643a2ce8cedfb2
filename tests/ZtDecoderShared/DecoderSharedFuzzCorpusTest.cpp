// Replays the fuzz corpus of the stream slot reader through the fuzz target's own entry function:
// every input must end in a result or one of the system's exceptions.

#include "../../fuzz/StreamSlotFuzzEntry.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(DecoderSharedFuzzCorpus, StreamSlotInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("streamslot", zt::fuzz::fuzzStreamSlot);
}

} // namespace
