// Replays the fuzz corpus of the packet decoder through the fuzz target's own entry function.

#include "../../../fuzz/PacketFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(PacketFuzzCorpus, FramesDecodeWithinTheirData)
{
    zt::test::replayFuzzCorpus("packetdecode", zt::fuzz::fuzzPacketDecode);
}

} // namespace
