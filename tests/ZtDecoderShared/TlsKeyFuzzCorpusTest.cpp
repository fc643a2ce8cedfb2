// Replays the fuzz corpora of key log text and of saved log source statistics through the fuzz
// targets' own entry functions: every input must end in a result or one of the system's exceptions.

#include "../../fuzz/TlsKeyFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(TlsKeyFuzzCorpus, KeyLogTextEndsInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("keylog", zt::fuzz::fuzzKeyLogText);
}

TEST(TlsKeyFuzzCorpus, SavedLogStatisticsReadBackWhole)
{
    zt::test::replayFuzzCorpus("logstatsfile", zt::fuzz::fuzzLogStatsFile);
}

} // namespace
