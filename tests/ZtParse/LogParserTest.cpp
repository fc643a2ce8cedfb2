// The log parser in a parser manager of the logs capture mode, over the fixture device content:
// log event records become sessions with device, message and typed meta, unknown events say so,
// trailing meta leaves the payload, and the header-matched flag follows the engine's answer.

#include "support/ParseFixture.h"
#include "support/TestSupport.h"

#include "ZtData/Language/Language.h"
#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/SessionData.h"
#include "ZtLogParse/EventSourceTable.h"
#include "ZtParse/AppLogParse.h"
#include "ZtProtoBuf/virello.pb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace zt::test {
namespace {

namespace pb = com::ybn::kestrovane::tobren;

/// A collector's unstructured event with its source id, encoded here.
std::string encodedEvent(std::string const& raw, std::string const& sourceId)
{
    pb::virello::Event event;
    auto* type = event.mutable_collection_meta()->add_entry();
    type->set_key("lc.msgtype");
    type->mutable_value()->set_format(pb::structs::Variant_Format_UInt8);
    type->mutable_value()->set_uint32(0);
    auto* source = event.mutable_collection_meta()->add_entry();
    source->set_key("lc.srcid");
    source->mutable_value()->set_format(pb::structs::Variant_Format_Text);
    source->mutable_value()->set_sval(sourceId);
    event.set_raw_message(raw);
    return event.SerializeAsString();
}

/// A protocol-buffer event from a collector: a forward-address header and the encoded event.
class ProtobufEventRecord {
public:
    ProtobufEventRecord(std::string const& encoded, uint32_t forwarder)
    {
        std::size_t const offset = LogMessageOffsetCalculator<ForwardAddressMeta>::value;
        _bytes.assign(offset, 0);
        writeLogEventHeader(_bytes.data(), MetaToUint32<ForwardAddressMeta>::value);
        uint16_t const length = uint16_t(encoded.size());
        std::memcpy(_bytes.data() + 10, &length, 2);
        std::memcpy(_bytes.data() + logevent::ADDRESS24, &forwarder, 4);
        _bytes.insert(_bytes.end(), encoded.begin(), encoded.end());
        _packet.setDataRef(_bytes.data(), _bytes.size(), false);
        _packet.setPayloadOffsetAndSize(uint16_t(offset));
        _packet.setFlags(lumivane::ParseEngine::PACKET_PROTOBUF);
    }
    PacketData& packet() { return _packet; }

private:
    std::vector<uint8_t> _bytes;
    PacketData _packet;
};

/// One log event as the capture stage stores it: a source-address header, the message, and
/// trailing items after it.
class LogEventRecord {
public:
    LogEventRecord(std::string const& message, uint32_t source, std::string const& trailing = "")
    {
        std::size_t const offset = LogMessageOffsetCalculator<SourceAddressMeta>::value;
        _bytes.assign(offset, 0);
        writeLogEventHeader(_bytes.data(), MetaToUint32<SourceAddressMeta>::value);
        uint16_t const length = uint16_t(message.size());
        std::memcpy(_bytes.data() + 10, &length, 2);
        std::memcpy(_bytes.data() + logevent::ADDRESS24, &source, 4);
        uint32_t const facility = 4;
        std::memcpy(_bytes.data() + logevent::FACILITY, &facility, 4);
        _bytes[logevent::SEVERITY] = 6;
        _bytes.insert(_bytes.end(), message.begin(), message.end());
        _bytes.insert(_bytes.end(), trailing.begin(), trailing.end());
        _packet.setDataRef(_bytes.data(), _bytes.size(), false);
        _packet.setPayloadOffsetAndSize(uint16_t(offset));
    }
    PacketData& packet() { return _packet; }

private:
    std::vector<uint8_t> _bytes;
    PacketData _packet;
};

std::filesystem::path contentRoot()
{
    return std::filesystem::path(ZT_TEST_DATA_DIR) / "logroad" / "content";
}

class LogParserTest : public ::testing::Test {
protected:
    LogParserTest() : _manager(contentRoot().string(), 0)
    {
        _manager.setCaptureMode(ParserManager::CAPTURE_LOGS);
        _manager.setLanguage(&_language);
        auto factories = std::make_shared<ParserManagerFactories>(StringParams(), contentRoot(),
                                                                  lumivane::LogParseParams(), nullptr, 1);
        _manager.reload(factories, true);
        _manager.start();
    }

    /// Parses the event as a session; its meta as "key=value" (non-text values by their text).
    template <class Record>
    std::vector<std::string> parse(Record& event, uint32_t flags = ParserManager::SESSION_PARSE_PAYLOAD)
    {
        _session = SessionData();
        _session.id = ++_ids;
        _session.flags = flags;
        _session.firstTime = 1700000000;
        PacketData& packet = event.packet();
        packet.setSession(&_session);
        _session.first = &packet;
        _session.last = &packet;
        _session.streams[0].first = &packet;
        _session.streams[0].payloadBytes = packet.getPayloadSize();
        _manager._logParser->checkForTrailingMeta(_session);
        _session.streams[0].payloadBytes = packet.getPayloadSize();
        auto metas = _pool.collection();
        _manager.parse(_session, metas);
        std::vector<std::string> out;
        for (auto& meta : metas) {
            std::string text;
            Variant::getValueText(meta.getValue().format(), meta.getValue().size(), meta.getValue().value, text);
            out.push_back(meta.getType() + "=" + text);
        }
        return out;
    }

    static std::vector<std::string> only(std::vector<std::string> const& meta, std::vector<std::string> const& keys)
    {
        std::vector<std::string> out;
        for (std::string const& item : meta) {
            std::string const key = item.substr(0, item.find('='));
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
                out.push_back(item);
            }
        }
        return out;
    }

    Language _language;
    ParserManager _manager;
    MetaPool _pool;
    SessionData _session;
    uint64_t _ids = 0;
};

std::vector<std::string> const KEYS = {"device.type", "header.id", "msg.id", "username", "ip.src", "ip.srcport",
                                       "alias.host", "device.ip", "device.host", "pri.facility", "pri.severity",
                                       "medium", "esm.callback", "signal"};

TEST_F(LogParserTest, TheLogParserIsLoadedWithItsScanTokens)
{
    auto* parser = _manager._logParser;
    ASSERT_NE(parser, nullptr);
    EXPECT_TRUE(parser->loaded());
    EXPECT_EQ(parser->getName(), "Log Parser");
    // The four separators first, all in the engine's group.
    ASSERT_NE(parser->getToken(3), nullptr);
    EXPECT_EQ(parser->getToken(3)->getText(), " ");
    EXPECT_EQ(parser->getToken(3)->getGroupId(), lumivane::ParseEngine::TOKEN_GROUP);
    EXPECT_NE(parser->getToken(4), nullptr);
}

TEST_F(LogParserTest, EventsBecomeDeviceMessageAndTypedMeta)
{
    struct Case {
        char const* line;
        std::vector<std::string> meta;
    };
    std::vector<Case> const cases = {
        {"Jan  1 00:00:00 host1 sshd[42]: Accepted password for alice from 10.0.0.5 port 2222 ssh2",
         {"device.ip=10.9.8.7", "pri.facility=4", "pri.severity=6", "medium=32", "device.type=sshserver",
          "header.id=0001", "alias.host=host1", "username=alice", "ip.src=10.0.0.5", "ip.srcport=2222",
          "msg.id=accepted", "esm.callback=10.9.8.7sshserver"}},
        {"Jan  1 00:00:00 host2 syslogd: exiting on signal 15",
         {"device.ip=10.9.8.7", "pri.facility=4", "pri.severity=6", "medium=32", "device.type=sysdaemon",
          "header.id=0001", "alias.host=host2", "signal=15", "msg.id=exiting", "esm.callback=10.9.8.7sysdaemon"}},
        {"something nobody describes",
         {"device.ip=10.9.8.7", "pri.facility=4", "pri.severity=6", "medium=32", "device.type=unknown",
          "esm.callback=10.9.8.7unknown"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        LogEventRecord event(c.line, 0x0A090807);
        EXPECT_EQ(only(parse(event), KEYS), c.meta);
    }
}

TEST_F(LogParserTest, AProtobufEventIsParsedFromItsRawMessage)
{
    // The raw message is one field of the encoded event and so always shorter than it.
    ProtobufEventRecord event(
        encodedEvent("<13>Jan  1 00:00:00 host1 sshd[42]: Accepted password for dave from 10.0.0.8 port 2022 ssh2",
                     "edge7"),
        0x0A000001);
    EXPECT_EQ(only(parse(event), {"device.host", "forward.ip", "device.type", "username", "msg.id", "alert"}),
              (std::vector<std::string>{"device.host=edge7", "forward.ip=10.0.0.1", "device.type=sshserver",
                                        "username=dave", "msg.id=accepted"}));
}

// The same kind of event as a collector written with another protocol-buffer library sends it.
TEST_F(LogParserTest, AProtobufEventEncodedByPythonParses)
{
    if (std::system("/usr/bin/python3 -c 'import google.protobuf' >/dev/null 2>&1") != 0 || !haveTool("protoc")) {
        GTEST_SKIP() << "python3-protobuf or protobuf-compiler is not installed";
    }
    TempDir dir;
    std::string const schema =
        (std::filesystem::path(ZT_TEST_SOURCE_DIR).parent_path().parent_path() / "src" / "ZtProtoBuf").string();
    runCommand("protoc -I '" + schema + "' --python_out='" + dir.path().string() + "' '" + schema +
               "/structs.proto' '" + schema + "/error.proto' '" + schema + "/virello.proto'");
    std::string const line = "<13>Jan  1 00:00:00 host1 sshd[42]: Failed password for erin from 10.0.0.9 port 2023 ssh2";
    std::string const file = (dir.path() / "event.bin").string();
    runCommand("/usr/bin/python3 '" ZT_TEST_SOURCE_DIR "/scripts/collector_event.py' '" + dir.path().string() + "' '" +
               file + "' '" + line + "' edge9");
    std::string const encoded = readFile(file);
    ASSERT_FALSE(encoded.empty());
    EXPECT_EQ(encoded, encodedEvent(line, "edge9")) << "both libraries encode the event alike";
    ProtobufEventRecord event(encoded, 0x0A000002);
    EXPECT_EQ(only(parse(event), {"device.host", "forward.ip", "device.type", "username", "ip.src", "msg.id", "alert"}),
              (std::vector<std::string>{"device.host=edge9", "forward.ip=10.0.0.2", "device.type=sshserver",
                                        "username=erin", "ip.src=10.0.0.9", "msg.id=failed"}));
}

TEST_F(LogParserTest, TrailingMetaLeavesThePayloadAndNamesTheHost)
{
    using namespace std::string_literals;
    std::string const line = "something nobody describes";
    LogEventRecord event(line, 0, "\x02\x05" "relay" "\xff"s);
    std::vector<std::string> const meta = only(parse(event), {"device.host", "device.type"});
    EXPECT_EQ(event.packet().getPayloadSize(), line.size());
    EXPECT_EQ(_session.payloadSize, line.size());
    EXPECT_EQ(meta, (std::vector<std::string>{"device.host=relay", "device.type=unknown"}));
}

TEST_F(LogParserTest, EventSourcesAreCountedAndKeptOverAReload)
{
    _manager.enableEventSourceStats(true, 0);
    LogEventRecord event("Jan  1 00:00:00 host1 sshd[42]: Accepted password for bob from 10.0.0.6 port 22 ssh2",
                         0x0A090807);
    parse(event);
    auto const table = _manager.getEventSourceTable();
    ASSERT_NE(table, nullptr);
    auto const rows = table->toStringParams(false);
    ASSERT_EQ(rows.size(), 1u);
    std::string device;
    std::string source;
    rows[0].get("device", device);
    rows[0].get("source", source);
    EXPECT_EQ(device, "sshserver");
    EXPECT_EQ(source, "10.9.8.7");
    // The table is carried over a reload.
    auto factories = std::make_shared<ParserManagerFactories>(StringParams(), contentRoot(),
                                                              lumivane::LogParseParams(), nullptr, 1);
    _manager.reload(factories, true);
    EXPECT_EQ(_manager.getEventSourceTable(), table);
}

} // namespace
} // namespace zt::test
