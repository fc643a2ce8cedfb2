// Replays the log input fuzz corpora through the fuzz targets' own entry functions.

#include "../../fuzz/LogInputFuzzEntries.h"

#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

TEST(LogInputFuzzCorpus, SyslogStream)
{
    zt::test::replayFuzzCorpus("syslogstream", zt::fuzz::fuzzSyslogStream);
}

TEST(LogInputFuzzCorpus, ProtobufFrames)
{
    zt::test::replayFuzzCorpus("protobufframe", zt::fuzz::fuzzProtobufFrames);
}
