// Replays the fuzz corpus of the legacy device file reader through the fuzz target's entry function.

#include "../../fuzz/DeviceFileFuzzEntry.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceFileFuzzCorpus, InputsReadOrEndInSystemError)
{
    zt::test::replayFuzzCorpus("devicefile", zt::fuzz::fuzzDeviceFile);
}

} // namespace
