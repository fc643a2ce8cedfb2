// Replays the fuzz corpus of the XML loader, typed values from text and the grammars through the
// fuzz targets' own entry functions.

#include "../../fuzz/GrammarFuzzEntries.h"
#include "../../fuzz/TextFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(UtilsFuzzCorpus, XmlInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("xml", zt::fuzz::fuzzXml);
}

TEST(UtilsFuzzCorpus, VariantTextInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("variant", zt::fuzz::fuzzVariantText);
}

TEST(UtilsFuzzCorpus, GrammarInputsEndInResult)
{
    zt::test::replayFuzzCorpus("grammar", zt::fuzz::fuzzGrammars);
}

} // namespace
