// Replays the fuzz corpora of the log parse targets through their entry functions.

#include "../../fuzz/ContentEngineFuzzEntry.h"
#include "../../fuzz/LogEventFuzzEntry.h"
#include "../../fuzz/LogParseFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceMapFuzzCorpus, InputsLoadAndComeBackUnchanged)
{
    zt::test::replayFuzzCorpus("devicemap", zt::fuzz::fuzzDeviceMapFile);
}

TEST(StructuredDataFuzzCorpus, ValuesUnescapeWithinBounds)
{
    zt::test::replayFuzzCorpus("structureddata", zt::fuzz::fuzzStructuredData);
}

TEST(CefExtensionFuzzCorpus, PairsStayInPlace)
{
    zt::test::replayFuzzCorpus("cefextension", zt::fuzz::fuzzCefExtension);
}

TEST(ContentEngineFuzzCorpus, EventsEndInADecisionOrAnEventError)
{
    zt::test::replayFuzzCorpus("contentengine", zt::fuzz::fuzzContentEngine);
}

TEST(LogEventRecordFuzzCorpus, HeadersAndTrailingItemsReadWithinTheirBytes)
{
    zt::test::replayFuzzCorpus("logevent", zt::fuzz::fuzzLogEventRecord);
}

} // namespace
