// Replays the fuzz corpora of the network targets through their own entry functions.

#include "../../fuzz/ConfigFileFuzzEntry.h"
#include "../../fuzz/LoginFuzzEntries.h"
#include "../../fuzz/NetworkFuzzEntries.h"
#include "../../fuzz/SessionRouteFuzzEntry.h"
#include "../../fuzz/StatFuzzEntry.h"
#include "../../fuzz/SysFuzzEntry.h"
#include "../../fuzz/StatRecordFuzzEntry.h"
#include "../../fuzz/TreeFuzzEntry.h"
#include "../../fuzz/UsersFuzzEntry.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkFuzzCorpus, NativeFramesEndInMessagesOrSystemErrors)
{
    zt::test::replayFuzzCorpus("nativeframe", zt::fuzz::fuzzNativeFrames);
}

TEST(NetworkFuzzCorpus, TreeRequestsAreAnsweredOnceWithTheSystemsErrors)
{
    zt::test::replayFuzzCorpus("treerequest", zt::fuzz::fuzzTreeRequests);
}

TEST(NetworkFuzzCorpus, SystemFolderRequestsAreAnsweredOnceAndLeaveValidSettings)
{
    zt::test::replayFuzzCorpus("sysrequest", zt::fuzz::fuzzSysRequests);
}

TEST(NetworkFuzzCorpus, UsersRequestsAreAnsweredOnceAndKeepAManagerDigestsAndValidRules)
{
    zt::test::replayFuzzCorpus("usersrequest", zt::fuzz::fuzzUsersRequests);
}

TEST(NetworkFuzzCorpus, StatisticsLoadedFromXmlEndInValuesOrSystemErrors)
{
    zt::test::replayFuzzCorpus("statxml", zt::fuzz::fuzzStatXml);
}

TEST(NetworkFuzzCorpus, StatisticsHistoryRecordsReadOrEndInSystemErrors)
{
    zt::test::replayFuzzCorpus("statrecord", zt::fuzz::fuzzStatRecords);
}

TEST(NetworkFuzzCorpus, LoginParametersEndInChecksOrSystemErrors)
{
    zt::test::replayFuzzCorpus("loginparams", zt::fuzz::fuzzLoginParams);
}

TEST(NetworkFuzzCorpus, PemTextsEndInBlocksOrSystemErrors)
{
    zt::test::replayFuzzCorpus("pemtext", zt::fuzz::fuzzPemText);
}

TEST(NetworkFuzzCorpus, ConfigurationFilesLoadOrEndInSystemErrors)
{
    zt::test::replayFuzzCorpus("configfile", zt::fuzz::fuzzConfigFile);
}

TEST(NetworkFuzzCorpus, SessionRoutesEndInResponsesOrSilenceAndNoRefusedHandlerRuns)
{
    zt::test::replayFuzzCorpus("sessionroute", zt::fuzz::fuzzSessionRoutes);
}

} // namespace
