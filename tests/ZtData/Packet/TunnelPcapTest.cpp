// Frames written by scapy (tests/data/packet/tunnels/make_pcaps.py) through the whole decoder:
// what it finds must be what tshark reads from the same files. The .fields files keep tshark's
// reading; when tshark is installed the test also asks it again, so the kept reading cannot drift.

#include "ZtData/Packet/PacketDecoder.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Packet/PacketParser.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Rules/TokenValues.h"

#include "PacketTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace zt {
namespace {

std::string const DIR = std::string(ZT_TEST_DATA_DIR) + "/packet/tunnels/";

using PcapBytes = std::vector<std::uint8_t>;

struct Capture {
    std::uint8_t medium = 0;
    std::vector<PcapBytes> frames;
};

std::uint32_t little32(std::uint8_t const* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// A little-endian pcap file with the media of its link type.
Capture readPcap(std::string const& name)
{
    std::ifstream in(DIR + name, std::ios::binary);
    PcapBytes const file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Capture capture;
    if (file.size() < 24 || little32(file.data()) != 0xa1b2c3d4) {
        ADD_FAILURE() << name << " is not a little-endian pcap file";
        return capture;
    }
    switch (little32(file.data() + 20)) {
    case 1: capture.medium = 1; break;     // Ethernet
    case 101: capture.medium = 13; break;  // raw IP
    case 104: capture.medium = 4; break;   // Cisco HDLC
    case 113: capture.medium = 14; break;  // Linux cooked capture
    default: ADD_FAILURE() << name << ": unexpected link type";
    }
    for (std::size_t at = 24; at + 16 <= file.size();) {
        std::uint32_t const length = little32(file.data() + at + 8);
        at += 16;
        if (length > file.size() - at) {
            ADD_FAILURE() << name << ": record cut";
            break;
        }
        capture.frames.emplace_back(file.begin() + at, file.begin() + at + length);
        at += length;
    }
    return capture;
}

std::vector<std::string> split(std::string const& line)
{
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '|'))
        fields.push_back(field);
    if (!line.empty() && line.back() == '|')
        fields.emplace_back();
    return fields;
}

std::vector<std::vector<std::string>> rows(std::istream& in)
{
    std::vector<std::vector<std::string>> result;
    std::string line;
    while (std::getline(in, line))
        result.push_back(split(line));
    return result;
}

// Header row first, as the generator writes it.
std::vector<std::vector<std::string>> keptReading(std::string const& name)
{
    std::ifstream in(DIR + name);
    return rows(in);
}

bool haveTshark() { return std::system("tshark --version >/dev/null 2>&1") == 0; }

std::vector<std::vector<std::string>> tsharkReading(std::string const& pcap, std::vector<std::string> const& fields)
{
    std::string command = "tshark -r '" + DIR + pcap + "' -T fields -E separator='|' -E occurrence=l";
    for (auto const& field : fields)
        command += " -e " + field;
    command += " 2>/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    std::istringstream in(output);
    return rows(in);
}

// One decoded frame, as the fields tshark names.
struct Decoded {
    std::vector<std::string> fields;
    std::uint16_t flags = 0;
    std::uint16_t payloadPos = 0;
    std::uint16_t payloadSize = 0;
    std::uint32_t outputFlags = 0;
    std::vector<std::uint8_t> key;
};

class Reader {
public:
    std::string last(TokenValues const& values, char const* key) const
    {
        auto const token = _decoder.getLanguage()->getToken(LanguageKey(key));
        if (!token)
            return {};
        auto const range = values.getValues(token->id());
        if (range.empty())
            return {};
        Variant const* value = range.begin()[static_cast<std::ptrdiff_t>(range.size() - 1)];
        return test::valueText(*value);
    }
    std::string hex16(TokenValues const& values, char const* key) const
    {
        std::string const text = last(values, key);
        if (text.empty())
            return text;
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "0x%04x", static_cast<unsigned>(std::stoul(text)));
        return buffer;
    }

    Decoded decode(PcapBytes const& frame, std::uint8_t medium, std::vector<std::string> const& names)
    {
        PacketData packet;
        packet.setData(frame.data(), frame.size(), true);
        packet.setMedium(medium);
        return decode(packet, names);
    }

    Decoded decode(PacketData& packet, std::vector<std::string> const& names)
    {
        std::uint8_t const medium = packet.getMedium();
        PacketParseOutput output;
        TokenValues const& values = _decoder.parse(&packet, &output, nullptr);
        Decoded decoded;
        for (std::string const& name : names) {
            std::string value;
            if (name == "tcp.len") {
                if (!last(values, "tcp.srcport").empty())
                    value = std::to_string(packet.getPayloadSize());
            } else if (name == "udp.length") {
                if (!last(values, "udp.srcport").empty())
                    value = std::to_string(packet.getPayloadSize() + 8);
            } else if (name == "sll.src.eth") {
                if (medium == 14)
                    value = last(values, "eth.src");
            } else if (name == "sll.etype") {
                if (medium == 14)
                    value = hex16(values, "eth.type");
            } else if (name == "chdlc.protocol") {
                value = hex16(values, "hdlc.type");
            } else {
                value = last(values, name.c_str());
            }
            decoded.fields.push_back(value);
        }
        decoded.flags = packet.getFlags();
        decoded.payloadPos = packet.getPayloadPos();
        decoded.payloadSize = packet.getPayloadSize();
        decoded.outputFlags = output.flags;
        decoded.key.assign(output.key.getKey(), output.key.getKey() + output.key.getSize());
        return decoded;
    }

private:
    PacketDecoder _decoder{PacketParser::OPTION_LENIENT};
};

char const* const FILES[] = {"ethernet", "raw", "chdlc", "sll"};

TEST(TunnelPcap, DecoderReadsWhatTsharkReads)
{
    bool const live = haveTshark();
    for (char const* file : FILES) {
        SCOPED_TRACE(file);
        Capture const capture = readPcap(std::string(file) + ".pcap");
        auto kept = keptReading(std::string(file) + ".fields");
        ASSERT_FALSE(kept.empty());
        std::vector<std::string> const names = kept.front();
        kept.erase(kept.begin());
        ASSERT_EQ(kept.size(), capture.frames.size());
        if (live) {
            EXPECT_EQ(tsharkReading(std::string(file) + ".pcap", names), kept) << "regenerate with make_pcaps.py";
        }

        Reader reader;
        for (std::size_t i = 0; i < capture.frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            Decoded const decoded = reader.decode(capture.frames[i], capture.medium, names);
            EXPECT_EQ(decoded.fields, kept[i]);
            // Complete frames, whatever the last protocol: nothing cut, nothing malformed.
            EXPECT_EQ(decoded.flags, PacketData::FLAGS_COMPLETE);
        }
    }
}

void expectSameTunnel(Decoded const& again, Decoded const& first)
{
    EXPECT_EQ(again.fields, first.fields);
    EXPECT_EQ(again.flags, first.flags);
    EXPECT_EQ(again.payloadPos, first.payloadPos);
    EXPECT_EQ(again.payloadSize, first.payloadSize);
    EXPECT_EQ(again.outputFlags, first.outputFlags);
    EXPECT_EQ(again.key, first.key);
}

TEST(TunnelPcap, DecodingTwiceGivesTheSame)
{
    for (char const* file : FILES) {
        SCOPED_TRACE(file);
        Capture const capture = readPcap(std::string(file) + ".pcap");
        std::vector<std::string> const names = keptReading(std::string(file) + ".fields").front();
        Reader reader;
        for (std::size_t i = 0; i < capture.frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            // The same packet again, its payload moved by the first decode.
            PacketData packet;
            packet.setData(capture.frames[i].data(), capture.frames[i].size(), true);
            packet.setMedium(capture.medium);
            Decoded const first = reader.decode(packet, names);
            expectSameTunnel(reader.decode(packet, names), first);
        }
    }
}

TEST(TunnelPcap, ServiceFramesDecodeTwiceTheSame)
{
    // Medium 5 frames: control packets and log events (types other than the collector types 4 and
    // 5, whose arrival time replaces the packet time on the first decode), cut and damaged ones.
    auto frame = [](std::string const& head, std::uint32_t type, std::size_t meta, std::string const& message) {
        std::string record = head;
        if (type != ~0u) {
            record += std::string{char(message.size()), 0, char(type), 0, 0, 0};
            record += std::string(meta, '\0');
        }
        return record + message;
    };
    std::string const control = std::string("ZT\1\0ZTCP\1\0", 10);
    std::string const event = std::string("ZT\1\0ZTCP\x20\0", 10);
    std::string const frames[] = {
        std::string("ZT\0\0", 4) + "bare",
        frame(control, ~0u, 0, "control"),
        frame(event, 0, 1, "  <13>message"),
        frame(event, 1, 24, "<13>message"),
        frame(event, 7, 24, "hostmessage"),
        frame(event, 1, 4, ""),      // message offset beyond the data
        std::string("ZT\1\0ZT", 6), // cut tag
        std::string("ZX\0\0", 4),
    };
    Reader reader;
    std::vector<std::string> const names = {"ip.src"};
    for (std::string const& bytes : frames) {
        SCOPED_TRACE(bytes);
        PacketData packet;
        packet.setData(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size(), true);
        packet.setMedium(PacketData::MEDIUM_LOG);
        Decoded const first = reader.decode(packet, names);
        expectSameTunnel(reader.decode(packet, names), first);
    }
}

TEST(TunnelPcap, FuzzSeedsDecodeTwiceTheSame)
{
    // Seeds of the decoder's fuzz corpus: the medium in one byte, then the frame.
    std::filesystem::path const folder = std::string(ZT_TEST_DATA_DIR) + "/fuzz/packetdecode";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    Reader reader;
    std::size_t seeds = 0;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        PcapBytes const seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (seed.empty())
            continue;
        ++seeds;
        PacketData packet;
        packet.setData(seed.data() + 1, seed.size() - 1, true);
        packet.setMedium(seed[0] & 0x0F);
        Decoded const first = reader.decode(packet, {"ip.src", "ipv6.src", "tcp.srcport", "udp.srcport"});
        EXPECT_LE(first.payloadPos + first.payloadSize, seed.size() - 1);
        Decoded again = reader.decode(packet, {"ip.src", "ipv6.src", "tcp.srcport", "udp.srcport"});
        // A collector's log event (types 4 and 5) gives its capture second to the stream key and
        // takes the time of arrival: a second decode sees that time instead.
        bool const collectorEvent = (first.outputFlags & PacketParseOutput::FLAG_LOG) != 0 && seed.size() > 13 &&
                                    (seed[13] == 4 || seed[13] == 5);
        if (collectorEvent)
            again.key = first.key;
        expectSameTunnel(again, first);
    }
    EXPECT_GT(seeds, 0u);
}

TEST(TunnelPcap, TunnelsNestedTooDeepAreMarkedMalformed)
{
    Capture const capture = readPcap("nested.pcap");
    ASSERT_EQ(capture.frames.size(), 1u);
    Reader reader;
    Decoded const decoded = reader.decode(capture.frames[0], capture.medium, {"ip.src", "udp.srcport"});
    EXPECT_EQ(decoded.flags & PacketData::FLAGS_CORRUPT, PacketData::FLAGS_CORRUPT);
    EXPECT_EQ(decoded.fields[1], "") << "the innermost UDP header lies beyond the bound";
}

} // namespace
} // namespace zt
