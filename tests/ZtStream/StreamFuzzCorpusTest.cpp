// Replays the fuzz corpus of MessagePack and the archives and of block-compressed reads through the
// fuzz targets' own entry functions.

#include "../../fuzz/DecompressFuzzEntry.h"
#include "../../fuzz/StreamFuzzEntries.h"
#include "support/FuzzCorpus.h"

#include <gtest/gtest.h>

namespace {

TEST(StreamFuzzCorpus, MsgPackInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("msgpack", zt::fuzz::fuzzMsgPack);
}

TEST(StreamFuzzCorpus, BlockCompressInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("blockcompress", zt::fuzz::fuzzBlockCompress);
}

TEST(StreamFuzzCorpus, DecompressInputsEndInResultOrSystemError)
{
    zt::test::replayFuzzCorpus("decompress", zt::fuzz::fuzzDecompress);
}

} // namespace
