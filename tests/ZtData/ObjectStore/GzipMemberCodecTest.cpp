// The reused gzip states of a store's serializer: each member equals a fresh one byte for byte,
// whatever came before it (other sizes, levels, a failed decode).

#include "ZtData/ObjectStore/ObjectStoreFlags.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace zt {
namespace {

std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(random());
    return out;
}

TEST(GzipMemberCodec, ReusedStatesMakeFreshMembers)
{
    struct Case {
        std::string data;
        int level;
    } const cases[] = {
        {std::string(), 0},                        // empty input still makes a whole member
        {"a", 0},                                  // one byte
        {std::string(70000, 'z'), 0},              // long and compressible, over a 64 KiB chunk
        {randomBytes(5000, 1), 0},                 // incompressible: output longer than input
        {"src=10.0.0.1 dst=10.0.0.2 action=allow", 9}, // another level rebuilds the state
        {"src=10.0.0.1 dst=10.0.0.2 action=allow", 1},
        {randomBytes(300000, 2), 6},               // bigger than the deflate window
        {"after the big one", 0},                  // no history carried over
    };
    GzipMemberCodec codec;
    std::string member, fresh, back;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(codec.compress(cases[i].data, member, cases[i].level));
        ASSERT_TRUE(gzipMember(cases[i].data, fresh, cases[i].level));
        EXPECT_TRUE(member == fresh);
        ASSERT_TRUE(codec.decompress(member, back));
        EXPECT_TRUE(back == cases[i].data);
    }
}

TEST(GzipMemberCodec, FailedDecodeLeavesTheStateUsable)
{
    GzipMemberCodec codec;
    std::string member, back;
    ASSERT_TRUE(codec.compress(std::string(1000, 'q'), member, 0));
    std::string corrupt = member;
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0xFF);
    std::string const bad[] = {
        corrupt,                            // damaged body or checksum
        member.substr(0, member.size() - 3), // cut short
        "not gzip at all",                   // no header
        std::string(),                       // nothing
    };
    for (auto const& b : bad) {
        EXPECT_FALSE(codec.decompress(b, back));
        ASSERT_TRUE(codec.decompress(member, back));
        EXPECT_EQ(back, std::string(1000, 'q'));
    }
}

} // namespace
} // namespace zt
