// Replays the native frame fuzz corpus through the fuzz target's own entry function.

#include "../../fuzz/NetworkFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkFuzzCorpus, NativeFramesEndInMessagesOrSystemErrors)
{
    zt::test::replayFuzzCorpus("nativeframe", zt::fuzz::fuzzNativeFrames);
}

} // namespace
