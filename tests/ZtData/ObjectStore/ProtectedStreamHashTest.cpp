// Hashed store streams: the record appended at close names the digest of the file's final bytes
// whatever order they were written in, checked against the system's own digest tools.

#include "ZtData/ObjectStore/ProtectedStreamHash.h"

#include "support/TestSupport.h"
#include "ZtUtils/Crypto/KeyHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zt {
namespace {

using test::runCommand;
using test::TempDir;

using Validator = FlagValidator<NativeFileBase::ReadWrite, NativeFileBase::CreateAlways, NativeFileBase::Exclusive>;

/// The "hexHash" values of a side file, in order, lower case.
std::vector<std::string> recordedDigests(std::string const& sidePath)
{
    std::string const text = test::readFile(sidePath);
    std::vector<std::string> out;
    for (size_t at = text.find("hexHash=\""); at != std::string::npos; at = text.find("hexHash=\"", at + 1)) {
        size_t const begin = at + 9;
        std::string hex = text.substr(begin, text.find('"', begin) - begin);
        std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        out.push_back(hex);
    }
    return out;
}

std::string toolDigest(char const* tool, std::string const& path)
{
    std::string const line = runCommand(std::string(tool) + " '" + path + "'");
    return line.substr(0, line.find(' '));
}

std::string hashBytes(size_t count, char seed)
{
    std::string out(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<char>(seed + i * 7);
    }
    return out;
}

void put(Stream& stream, std::string const& data) { stream.write(data.data(), data.size()); }

struct Writing {
    char const* what;
    std::function<void(Stream&)> steps;
};

std::vector<Writing> const WRITINGS{
    {"appends only", [](Stream& s) { put(s, hashBytes(70000, 'a')); }},
    {"the header rewritten after the objects",
     [](Stream& s) {
         put(s, hashBytes(4096, 'a'));
         put(s, hashBytes(50000, 'b'));
         s.setPos(0);
         put(s, hashBytes(64, 'h'));
     }},
    {"a write past the end leaves a gap of zeros",
     [](Stream& s) {
         put(s, hashBytes(1000, 'a'));
         s.setPos(5000);
         put(s, hashBytes(300, 'b'));
     }},
    {"a skip forward, then appends at the new end",
     [](Stream& s) {
         put(s, hashBytes(100, 'a'));
         s.skip(40000);
         put(s, hashBytes(100, 'b'));
         put(s, hashBytes(100, 'c'));
     }},
    {"truncated after writing",
     [](Stream& s) {
         put(s, hashBytes(9000, 'a'));
         s.setPos(1234);
         s.truncate();
     }},
    {"rewritten in the middle, then appended at the end",
     [](Stream& s) {
         put(s, hashBytes(3000, 'a'));
         s.setPos(1000);
         put(s, hashBytes(10, 'x'));
         s.setPos(3000);
         put(s, hashBytes(500, 'b'));
     }},
};

template <class Hash>
void expectRecordsMatchTool(char const* tool)
{
    for (Writing const& writing : WRITINGS) {
        SCOPED_TRACE(std::string(tool) + ": " + writing.what);
        TempDir dir;
        std::string const path = dir.file("data.ztmdb");
        {
            auto stream = std::make_shared<ProtectedStreamHash<ProtectedHashInfo<Hash>>>();
            stream->keepExtension(true);
            stream->enableHash(true);
            stream->open(File(path), Validator());
            writing.steps(*stream);
        }
        std::vector<std::string> const digests = recordedDigests(path + ".hash");
        ASSERT_EQ(digests.size(), 1u);
        EXPECT_EQ(digests[0], toolDigest(tool, path));
    }
}

TEST(ProtectedStreamHash, RecordsMatchTheDigestToolsWhateverTheWriteOrder)
{
    expectRecordsMatchTool<Sha256KeyHash>("sha256sum");
    expectRecordsMatchTool<Sha1KeyHash>("sha1sum");
    expectRecordsMatchTool<Md5KeyHash>("md5sum");
}

TEST(ProtectedStreamHash, AFileNeverWrittenGetsNoRecord)
{
    TempDir dir;
    std::string const path = dir.file("empty.ztpdb");
    {
        auto stream = std::make_shared<ProtectedStreamHash<ProtectedHashInfo<Sha256KeyHash>>>();
        stream->keepExtension(true);
        stream->enableHash(true);
        stream->open(File(path), Validator());
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".hash"));
}

TEST(ProtectedStreamHash, ARehashAndACloseAppendInOrderToTheHashDirectory)
{
    TempDir dir;
    std::string const path = dir.file("data/session-1.ztsdb");
    std::string const hashDir = dir.file("hashes");
    std::filesystem::create_directories(dir.file("data"));
    auto stream = std::make_shared<ProtectedStreamHash<ProtectedHashInfo<Sha256KeyHash>>>();
    stream->keepExtension(true);
    stream->enableHash(true);
    stream->setOutputDir(hashDir);
    stream->open(File(path), Validator());
    put(*stream, hashBytes(2000, 'a'));
    {
        auto rehash = std::make_shared<ProtectedStreamHash<ProtectedHashInfo<Sha256KeyHash>>>();
        rehash->keepExtension(true);
        rehash->enableHash(true);
        rehash->setOutputDir(hashDir);
        rehash->readFile(*stream, path);
    }
    std::string const atTrim = toolDigest("sha256sum", path);
    put(*stream, hashBytes(100, 'b'));
    stream.reset();
    std::vector<std::string> const digests = recordedDigests(hashDir + "/session-1.ztsdb.hash");
    ASSERT_EQ(digests.size(), 2u);
    EXPECT_EQ(digests[0], atTrim);
    EXPECT_EQ(digests[1], toolDigest("sha256sum", path));
    EXPECT_FALSE(std::filesystem::exists(path + ".hash"));
}

} // namespace
} // namespace zt
