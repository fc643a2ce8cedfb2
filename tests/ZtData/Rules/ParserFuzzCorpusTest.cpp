// Replays the fuzz corpus of the rule and query parsers through the fuzz targets' own entry
// functions: every input must end in a result or one of the system's exceptions.

#include "../../../fuzz/ParserFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(ParserFuzzCorpus, RuleInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("rule", zt::fuzz::fuzzRuleText);
}

TEST(ParserFuzzCorpus, QueryInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("query", zt::fuzz::fuzzQueryText);
}

} // namespace
