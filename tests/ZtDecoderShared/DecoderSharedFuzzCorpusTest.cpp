// Replays the fuzz corpora of the stream slot reader and of the requests to "/decoder" through the
// targets' own entry functions: every input must end in a result or one of the system's exceptions.

#include "../../fuzz/DecoderFuzzEntry.h"
#include "../../fuzz/StreamSlotFuzzEntry.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(DecoderSharedFuzzCorpus, StreamSlotInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("streamslot", zt::fuzz::fuzzStreamSlot);
}

// "/decoder" requests: each answered once, no setting left with a value its rules refuse.
TEST(DecoderSharedFuzzCorpus, DecoderRequestsAreAnsweredOnceAndLeaveValidSettings)
{
    zt::test::replayFuzzCorpus("decoderrequest", zt::fuzz::fuzzDecoderRequests);
}

} // namespace
