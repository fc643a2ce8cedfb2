// Replays the fuzz corpora of the parameter list's text and JSON forms and of parameter texts through
// the typed getters, through the fuzz targets' own entry functions.

#include "../../fuzz/ParamFuzzEntries.h"
#include "../../fuzz/TextFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(CoreFuzzCorpus, StringParamsInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("stringparams", zt::fuzz::fuzzStringParams);
}

TEST(CoreFuzzCorpus, ParameterTextInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("param", zt::fuzz::fuzzParamText);
}

} // namespace
