// Syslog lines sent by util-linux logger over TCP and UDP into the decoder's log event device,
// through the assembler, the id stages and the write stages into real databases in a scratch
// data root: ids start at 1, every event reads back after the databases are reopened, and a
// second capture run continues the ids.

// The socket headers before anything that declares socket types of its own.
#include "support/LogInputPeers.h"

#include "support/DecoderFixture.h"

#include "ZtData/Records/Meta.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionData.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceSyslog.h"
#include "ZtDecoderShared/SessionWriteWork.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

namespace zt {
namespace {

using namespace std::chrono_literals;

class LogStorageRoadTest : public test::DecoderFixture {
protected:
    void makeLogDecoder()
    {
        make(CaptureMode::LOGS, true, {}, nullptr, {std::make_shared<modules::CaptureDeviceSyslog>()});
    }

    CaptureOptions logOptions() const { return _ports.captureOptions(); }

    /// Sends the lines, one message each, with logger over the transport it is given.
    void sendLines(std::string const& transport, std::vector<std::string> const& lines)
    {
        std::string input;
        for (std::string const& line : lines) {
            input += line + "\n";
        }
        std::string const file = _tmp.file("lines-" + transport);
        test::writeFile(file, input);
        std::string const command = "timeout 20 logger -n 127.0.0.1 -P " + std::to_string(_ports.syslog) + " " +
                                    transport + " --rfc3164 -t road -f '" + file + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    /// Runs a capture until the database holds `stored` sessions (the next number is stored + 1),
    /// then stops it, which hands on everything the stages still hold.
    void captureUntilStored(std::vector<std::pair<std::string, std::vector<std::string>>> const& sends,
                            uint64_t stored)
    {
        ASSERT_TRUE(_decoder->startPcs(logOptions(), _collections));
        for (auto const& [transport, lines] : sends) {
            sendLines(transport, lines);
        }
        bool const done = test::waitFor([&] { return _database->lastSessionNumber() == stored + 1; }, 30s);
        _decoder->stopPcs(false, false);
        ASSERT_TRUE(done) << "the database reached session " << _database->lastSessionNumber() << " of "
                          << stored;
        EXPECT_EQ(_decoder->captureSystem().getSessionWriteWork().getWriteError(), "");
    }

    /// Every stored session after reopening: its id, and the log line its packet holds.
    std::vector<std::pair<uint64_t, std::string>> readBack()
    {
        _decoder.reset();
        _database->close();
        _database = std::make_unique<AssemblerDatabase>();
        _database->open(dirs("p"), dirs("m"), dirs("s"), false);
        std::vector<std::pair<uint64_t, std::string>> out;
        for (uint64_t id = 1; id < _database->lastSessionNumber(); ++id) {
            SessionData session;
            std::vector<Meta> metas;
            EXPECT_NE(_database->readSession(id, session, metas), 0u) << id;
            EXPECT_EQ(session.id, id);
            EXPECT_FALSE(metas.empty()) << id;
            if (!metas.empty()) {
                EXPECT_EQ(metas.front().getType(), "sessionid");
                EXPECT_EQ(metas.front().getValue().getUInt64(), id);
            }
            std::deque<PacketData> packets;
            EXPECT_EQ(_database->readPackets(65536, session, packets), 1u) << id;
            std::string text;
            if (!packets.empty()) {
                PacketData const& packet = packets.front();
                text.assign(reinterpret_cast<char const*>(packet.getData()) + packet.getPayloadPos(),
                            packet.getDataSize() - packet.getPayloadPos());
            }
            out.emplace_back(id, text);
        }
        return out;
    }

    static std::vector<std::string> lines(std::string const& prefix, int count)
    {
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(prefix + " line " + std::to_string(i));
        }
        return out;
    }

    /// The sent line each stored text ends with, or empty.
    static std::multiset<std::string> sentLinesIn(std::vector<std::pair<uint64_t, std::string>> const& stored,
                                                  std::set<std::string> const& sent)
    {
        std::multiset<std::string> found;
        for (auto const& [id, text] : stored) {
            std::size_t const at = text.find("road: ");
            std::string const line = at == std::string::npos ? text : text.substr(at + 6);
            EXPECT_EQ(sent.count(line), 1u) << "session " << id << ": " << text;
            found.insert(line);
        }
        return found;
    }

    test::DevicePorts _ports;
};

TEST_F(LogStorageRoadTest, LoggerLinesAreStoredNumberedAndReadBackAcrossRuns)
{
    if (!test::haveTool("logger") || !test::haveTool("timeout")) {
        GTEST_SKIP() << "logger (bsdutils) or timeout (coreutils) is not installed";
    }
    std::vector<std::string> const tcp = lines("tcp", 40);
    std::vector<std::string> const udp = lines("udp", 10);
    std::vector<std::string> const later = lines("second run", 15);

    makeLogDecoder();
    captureUntilStored({{"--tcp", tcp}, {"--udp", udp}}, tcp.size() + udp.size());
    auto const first = readBack();
    ASSERT_EQ(first.size(), tcp.size() + udp.size());
    std::set<std::string> sent(tcp.begin(), tcp.end());
    sent.insert(udp.begin(), udp.end());
    EXPECT_EQ(sentLinesIn(first, sent), std::multiset<std::string>(sent.begin(), sent.end()));
    // The lines of one TCP connection keep their order in the ids.
    std::vector<std::string> tcpOrder;
    for (auto const& [id, text] : first) {
        if (text.find("road: tcp line ") != std::string::npos) {
            tcpOrder.push_back(text.substr(text.find("road: ") + 6));
        }
    }
    EXPECT_EQ(tcpOrder, tcp);

    // A second run over the same data root goes on where the first stopped.
    _database->close();
    makeLogDecoder();
    ASSERT_EQ(_database->lastSessionNumber(), first.size() + 1);
    captureUntilStored({{"--tcp", later}}, first.size() + later.size());
    auto const both = readBack();
    ASSERT_EQ(both.size(), first.size() + later.size());
    std::vector<std::pair<uint64_t, std::string>> const second(both.begin() + first.size(), both.end());
    EXPECT_EQ(second.front().first, first.size() + 1);
    std::set<std::string> const sentLater(later.begin(), later.end());
    EXPECT_EQ(sentLinesIn(second, sentLater), std::multiset<std::string>(later.begin(), later.end()));
}

} // namespace
} // namespace zt
