// Replays the assembler fuzz corpus, and the capture stage's, through the assembler fuzz target's
// own entry function.

#include "../../fuzz/AssemblerFuzzEntry.h"

#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(AssemblerFuzzCorpus, Replay)
{
    zt::test::replayFuzzCorpus("assembler", zt::fuzz::fuzzAssembler);
    zt::test::replayFuzzCorpus("capture", zt::fuzz::fuzzAssembler);
}
