// Replays the fuzz corpus of meta value scrubbing through the target's own entry function.

#include "../../fuzz/MetaScrubFuzzEntry.h"

#include "support/FuzzCorpus.h"

namespace zt::test {
namespace {

TEST(MetaScrubFuzzCorpusTest, SeedsScrubWithoutFindings)
{
    replayFuzzCorpus("metascrub", [](std::string const& bytes) { fuzz::fuzzMetaScrub(bytes); });
}

} // namespace
} // namespace zt::test
