// Replays the native frame fuzz corpus through the fuzz target's own entry function.

#include "../../fuzz/NetworkFuzzEntries.h"
#include "../../fuzz/TreeFuzzEntry.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkFuzzCorpus, NativeFramesEndInMessagesOrSystemErrors)
{
    zt::test::replayFuzzCorpus("nativeframe", zt::fuzz::fuzzNativeFrames);
}

TEST(NetworkFuzzCorpus, TreeRequestsAreAnsweredOnceWithTheSystemsErrors)
{
    zt::test::replayFuzzCorpus("treerequest", zt::fuzz::fuzzTreeRequests);
}

} // namespace
