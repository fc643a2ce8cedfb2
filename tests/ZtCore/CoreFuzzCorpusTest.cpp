// Replays the fuzz corpus of the parameter list's text and JSON forms through the fuzz target's own
// entry function.

#include "../../fuzz/TextFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(CoreFuzzCorpus, StringParamsInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("stringparams", zt::fuzz::fuzzStringParams);
}

} // namespace
