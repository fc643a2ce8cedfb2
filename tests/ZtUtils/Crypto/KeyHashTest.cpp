#include "ZtUtils/Crypto/KeyHash.h"
#include "ZtCore/Exception.h"
#include "ZtUtils/Crypto/Md5.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace zt {
namespace {

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

template <class Hash>
std::string digestInPieces(std::string const& data, std::size_t piece)
{
    Hash hash;
    hash.init();
    for (std::size_t at = 0; at < data.size(); at += piece)
        hash.update(data.data() + at, std::min(piece, data.size() - at));
    hash.finalize();
    return hash.getHexHash();
}

struct Vector {
    char const* what;
    std::string data;
    char const* md5;
    char const* sha1;
    char const* sha256;
};

// The published test vectors of the three algorithms.
std::vector<Vector> const& vectors()
{
    static std::vector<Vector> const all = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"sentence", "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12", "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
        // 56 bytes: the length no longer fits the first block's padding.
        {"56 bytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"a million a", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
         "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return all;
}

TEST(KeyHash, KnownVectorsInAnyPieceSize)
{
    // Pieces around the 64-byte block: shorter, exact, longer, and all at once.
    std::size_t const pieces[] = {1, 63, 64, 65, 1000001};
    for (auto const& v : vectors()) {
        for (std::size_t piece : pieces) {
            if (piece == 1 && v.data.size() > 1000)
                continue;
            EXPECT_EQ(digestInPieces<Md5KeyHash>(v.data, piece), upper(v.md5)) << v.what << " / " << piece;
            EXPECT_EQ(digestInPieces<Sha1KeyHash>(v.data, piece), upper(v.sha1)) << v.what << " / " << piece;
            EXPECT_EQ(digestInPieces<Sha256KeyHash>(v.data, piece), upper(v.sha256)) << v.what << " / " << piece;
        }
        // The plain MD5 class, in one piece and through its text constructor.
        Md5 md5;
        md5.update(reinterpret_cast<unsigned char const*>(v.data.data()), static_cast<unsigned int>(v.data.size()));
        md5.finalize();
        EXPECT_EQ(md5.str_digest(), v.md5) << v.what;
        EXPECT_EQ(Md5(v.data).str_digest(), v.md5) << v.what;
    }
}

TEST(KeyHash, LifeCycle)
{
    // One update without init initialises; all three states are then set.
    Sha256KeyHash sha;
    sha.update("abc", 3);
    sha.finalize();
    EXPECT_TRUE(sha.isInitialized());
    EXPECT_TRUE(sha.isUpdated());
    EXPECT_TRUE(sha.isFinalized());
    EXPECT_EQ(sha.getHexHash(), upper(vectors()[1].sha256));
    // A second finalize changes nothing.
    sha.finalize();
    EXPECT_EQ(sha.getHexHash(), upper(vectors()[1].sha256));
    // After reset only the new data counts.
    sha.reset();
    EXPECT_FALSE(sha.isInitialized());
    sha.init();
    sha.update("The quick brown fox jumps over the lazy dog", 43);
    sha.finalize();
    EXPECT_EQ(sha.getHexHash(), upper(vectors()[2].sha256));

    // MD5 of no data, without any update.
    Md5KeyHash md5;
    md5.init();
    md5.finalize();
    EXPECT_FALSE(md5.isUpdated());
    EXPECT_EQ(md5.getHexHash(), upper(vectors()[0].md5));

    // The raw string of a SHA-1 is the 20 bytes behind getHash.
    Sha1KeyHash sha1;
    sha1.update("abc", 3);
    sha1.finalize();
    std::string raw;
    sha1.getHashString(raw);
    unsigned long n = 0;
    unsigned char const* bytes = sha1.getHash(n);
    ASSERT_EQ(n, 20u);
    EXPECT_EQ(raw, std::string(reinterpret_cast<char const*>(bytes), n));

    // A finished MD5 refuses more data instead of giving a wrong digest.
    Md5 done("abc");
    unsigned char more = 'd';
    EXPECT_THROW(done.update(&more, 1), Exception);
    EXPECT_EQ(done.str_digest(), vectors()[1].md5);
}

using test::TempDir;

// Python's XML parser reads the record back: root, then per entry the attribute names in
// order and the values that do not depend on the clock or the host.
char const* RECORD_READER = R"(
import sys, xml.etree.ElementTree as ET
text = open(sys.argv[1], encoding='utf-8').read()
print(text.startswith('<?xml version="1.0" encoding="UTF-8"?>'))
root = ET.fromstring(text.split('?>', 1)[1])
print(root.tag, len(root))
for h in root:
    a = h.attrib
    print(h.tag, ','.join(a.keys()), a['hexHash'], a['sourcePathname'], a['algorithm'], a['endTime'], len(h))
)";

TEST(KeyHashRecord, EntriesAppendAndReadBackInPython)
{
    TempDir dir;
    std::string const recordPath = dir.file("deep/data.ztpdb.hash");

    ProtectedHashInfo<Sha256KeyHash> sha;
    sha.setFileName("/var/db/data.ztpdb");
    sha.update("abc", 3);
    sha.finalize();
    sha.writeInfoToFile(recordPath); // creates the missing directories

    // An entry whose hash never finished keeps the zero end time.
    ProtectedHashInfo<Md5KeyHash> md5;
    md5.setFileName("/var/db/a&b <x>.ztpdb");
    md5.writeInfoToFile(recordPath);

    std::string const names = "startTime,endTime,hexHash,sourcePathname,computer,algorithm";
    std::string const output = test::runPython(RECORD_READER, test::readFile(recordPath));
    // The end time of the finished hash is the current UTC time: check its shape only.
    auto const lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u) << output;
    EXPECT_EQ(lines[0], "True");
    EXPECT_EQ(lines[1], "Hashes 2");
    std::string const first = "Hash " + names + " " + upper(vectors()[1].sha256) + " /var/db/data.ztpdb sha256 ";
    ASSERT_EQ(lines[2].substr(0, first.size()), first);
    std::string const time = lines[2].substr(first.size());
    // YYYY-Mon-DD HH:MM:SS, then the child count.
    EXPECT_EQ(time.size(), std::string("2024-Mar-05 14:07:09 0").size()) << time;
    EXPECT_EQ(time.substr(time.size() - 2), " 0");
    // Never finalised: no digest yet, and the text needing escapes survives the round trip.
    EXPECT_EQ(lines[3], "Hash " + names + " " + std::string(32, '0') + " /var/db/a&b <x>.ztpdb md5 1970-Jan-01 00:00:00 0");
}

TEST(KeyHashRecord, UnparsableRecordIsLeftUnchanged)
{
    TempDir dir;
    std::string const recordPath = dir.file("bad.hash");
    test::writeFile(recordPath, "<Hashes><Hash");
    ProtectedHashInfo<Sha1KeyHash> sha1;
    sha1.update("abc", 3);
    sha1.finalize();
    EXPECT_ANY_THROW(sha1.writeInfoToFile(recordPath));
    EXPECT_EQ(test::readFile(recordPath), "<Hashes><Hash");
}

// Before, the record was read without the lock and then recreated truncated: writers at the same
// time lost each other's records and a reader could find a half-written file. Now each writer
// extends the record under the lock and puts a complete new file in place.
TEST(KeyHashRecord, ConcurrentWritersAddUpAndReadersNeverSeeAPartialFile)
{
    TempDir dir;
    std::string const recordPath = dir.file("busy.ztmdb.hash");
    constexpr int WRITERS = 6;
    constexpr int RECORDS = 20;
    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (!done) {
            std::string text = test::readFile(recordPath);
            if (text.empty()) {
                continue; // not created yet
            }
            try {
                XmlDocument::create()->load(std::move(text));
            } catch (...) {
                ++partial;
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            for (int r = 0; r < RECORDS; ++r) {
                ProtectedHashInfo<Sha1KeyHash> hash;
                hash.setFileName("writer " + std::to_string(w) + " record " + std::to_string(r));
                hash.update("abc", 3);
                hash.finalize();
                hash.writeInfoToFile(recordPath);
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    done = true;
    reader.join();
    EXPECT_EQ(partial.load(), 0);
    std::string const text = test::readFile(recordPath);
    for (int w = 0; w < WRITERS; ++w) {
        for (int r = 0; r < RECORDS; ++r) {
            std::string const source = "sourcePathname=\"writer " + std::to_string(w) + " record " + std::to_string(r) + "\"";
            EXPECT_NE(text.find(source), std::string::npos) << source;
        }
    }
}

// A side file that holds no record (empty, or a document without a root element, which before
// stopped the process on a null root) starts a fresh document with the new record.
TEST(KeyHashRecord, ASideFileWithoutRecordsStartsAFreshDocument)
{
    for (char const* existing : {"", "<?xml version=\"1.0\"?>\n<!-- no root -->\n"}) {
        SCOPED_TRACE(existing);
        TempDir dir;
        std::string const recordPath = dir.file("empty.hash");
        test::writeFile(recordPath, existing);
        ProtectedHashInfo<Md5KeyHash> md5;
        md5.update("abc", 3);
        md5.finalize();
        md5.writeInfoToFile(recordPath);
        std::string const text = test::readFile(recordPath);
        EXPECT_NE(text.find("<Hashes>"), std::string::npos) << text;
        EXPECT_NE(text.find(upper("900150983cd24fb0d6963f7d28e17f72")), std::string::npos) << text;
    }
}

} // namespace
} // namespace zt
