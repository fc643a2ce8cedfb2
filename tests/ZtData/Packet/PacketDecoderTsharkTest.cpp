// Frames written by scapy into a pcap file, read back with libpcap and decoded, give the values
// tshark reads in the same file.

#include "PacketTestSupport.h"
#include "support/TestSupport.h"

#include "ZtData/Packet/PacketParser.h"

#include <pcap/pcap.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using namespace zt;
using namespace zt::test;

using Fields = std::map<std::string, std::string>;

bool haveTools()
{
    return std::system("command -v tshark >/dev/null 2>&1") == 0 &&
           std::system("/usr/bin/python3 -c 'import scapy' >/dev/null 2>&1") == 0;
}

// What the decoder gives, in the script's names and forms.
Fields decoderFields(Decoded const& d)
{
    Fields out;
    for (char const* key : {"eth.src", "eth.dst", "eth.type", "ip.src", "ip.dst", "ip.proto", "ipv6.src", "ipv6.dst",
                            "tcp.srcport", "tcp.dstport", "udp.srcport", "udp.dstport"})
        if (!d.token(key).empty())
            out[key] = d.token(key);
    if (d.output.flags & PacketParseOutput::FLAG_TCP) {
        out["tcp.seq"] = std::to_string(d.output.sequence);
        out["tcp.flags"] = std::to_string(d.output.flags & 0xFF);
    }
    if (out.count("tcp.srcport") || out.count("udp.srcport"))
        out["payload"] = std::to_string(d.packet.getPayloadSize());
    return out;
}

TEST(PacketDecoderTshark, DecodesScapyFramesAsTsharkReadsThem)
{
    if (!haveTools())
        GTEST_SKIP() << "tshark or python3-scapy is not installed";
    TempDir dir;
    std::string const pcapFile = dir.file("frames.pcap");
    std::string const listing = runCommand("/usr/bin/python3 '" ZT_TEST_SOURCE_DIR "/Packet/PacketFrames.py' '" + pcapFile +
                                           "' 2>/dev/null");
    ASSERT_FALSE(::testing::Test::HasFailure());

    std::map<int, Fields> tshark;
    std::map<int, bool> partial;
    std::istringstream lines(listing);
    int number = 0;
    std::string key, value;
    while (lines >> number >> key >> value) {
        if (key == "partial")
            partial[number] = value == "1";
        else
            tshark[number][key] = value;
    }
    ASSERT_GE(partial.size(), 15u);

    char error[PCAP_ERRBUF_SIZE];
    pcap_t* const pcap = pcap_open_offline(pcapFile.c_str(), error);
    ASSERT_NE(pcap, nullptr) << error;
    ASSERT_EQ(pcap_datalink(pcap), DLT_EN10MB);
    PacketDecoder decoder(PacketParser::OPTION_LENIENT);
    pcap_pkthdr* header = nullptr;
    u_char const* data = nullptr;
    int frame = 0;
    while (pcap_next_ex(pcap, &header, &data) == 1) {
        ++frame;
        SCOPED_TRACE("frame " + std::to_string(frame));
        Decoded const d = decode(decoder, std::vector<uint8_t>(data, data + header->caplen));
        EXPECT_EQ((d.flags() & 2) != 0, partial[frame]) << "flags " << d.flags();
        Fields const ours = decoderFields(d);
        Fields const& theirs = tshark[frame];
        for (auto const& [field, mine] : ours) {
            auto const it = theirs.find(field);
            if (it == theirs.end())
                ADD_FAILURE() << field << " " << mine << " is not in tshark's reading";
            else
                EXPECT_EQ(mine, it->second) << field;
        }
        // Only a cut frame or a fragment leaves fields undecoded.
        if (!partial[frame]) {
            for (auto const& [field, value] : theirs)
                EXPECT_TRUE(ours.count(field)) << field << " " << value << " not decoded";
        }
    }
    pcap_close(pcap);
    EXPECT_EQ(frame, static_cast<int>(partial.size()));
}

} // namespace
