// Replays the fuzz corpus of the log scanners through the target's own entry function.

#include "../../fuzz/LogScanFuzzEntry.h"

#include "support/FuzzCorpus.h"

namespace zt::test {
namespace {

TEST(LogScanFuzzCorpusTest, SeedsScanWithoutFindings)
{
    replayFuzzCorpus("logscan", [](std::string const& bytes) { fuzz::fuzzLogScanners(bytes); });
}

} // namespace
} // namespace zt::test
