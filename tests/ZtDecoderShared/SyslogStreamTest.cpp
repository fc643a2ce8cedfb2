// Syslog stream reading without sockets: framing, the per-connection protocol check and the read
// step that writes one event per message.

#include "ZtDecoderShared/CaptureDevices/SyslogParsers.h"
#include "ZtDecoderShared/CaptureDevices/SyslogStream.h"

#include "support/LogCapture.h"
#include "ZtData/Records/PacketData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::modules {
namespace {

using Protocol = SyslogProtocolType;

struct FrameCase {
    char const* what;
    std::string bytes;
    bool tryLenPrefixed;
    std::string message; // the framed message ("" for none)
    std::uint64_t consumed;
    bool lengthPrefixed;
    bool overLong;
    SyslogFrame::Complaint complaint;
};

TEST(SyslogFraming, Cases)
{
    using C = SyslogFrame::Complaint;
    std::string const longLine(70000, 'x');
    FrameCase const cases[] = {
        {"newline", "<13>hello\nrest", true, "<13>hello", 10, false, false, C::NONE},
        // The count, one blank, then exactly that many bytes; the LF inside stays in the text.
        {"octet count", "12 <13>hello\nab", true, "<13>hello\nab", 15, true, false, C::NONE},
        {"octet count, tab", "3\tabcX", true, "abc", 5, true, false, C::NONE},
        // Once a connection has shown newline framing, digits are text.
        {"digits on a newline connection", "12 <13>hello\nab", false, "12 <13>hello", 13, false, false, C::NONE},
        {"partial count", "12", true, "", 0, false, false, C::NONE},
        {"partial frame", "12 <13>he", true, "", 0, false, false, C::NONE},
        {"partial frame, long count", "70000 abc", true, "", 9, false, false, C::OVERLONG_TAG},
        {"count beyond 32 bits", "99999999999 x", true, "", 13, false, false, C::BAD_TAG},
        {"a date is no count", "2024-01-01 text\n", true, "", 16, false, false, C::BAD_TAG},
        {"five bytes may still become a count", "12345", true, "", 0, false, false, C::NONE},
        {"a first 0 is never a count", "0 x\n", true, "0 x", 4, false, false, C::NONE},
        {"empty line", "\n<13>x\n", true, "", 1, false, false, C::NONE},
        {"CR stays", "<13>x\r\n", true, "<13>x\r", 7, false, false, C::NONE},
        {"no LF yet", "<13>partial", true, "", 0, false, false, C::NONE},
        {"over-long line", longLine, false, std::string(65536, 'x'), 70000, false, true, C::OVERLONG_MESSAGE},
        {"empty buffer", "", true, "", 0, false, false, C::NONE},
    };
    for (FrameCase const& c : cases) {
        char const* b = c.bytes.data();
        SyslogFrame const f = frameSyslogStream(b, b + c.bytes.size(), c.tryLenPrefixed);
        EXPECT_EQ(std::string(f.messageBegin, f.messageEnd), c.message) << c.what;
        EXPECT_EQ(f.consumed, c.consumed) << c.what;
        EXPECT_EQ(f.lengthPrefixed, c.lengthPrefixed) << c.what;
        EXPECT_EQ(f.overLong, c.overLong) << c.what;
        EXPECT_EQ(f.complaint, c.complaint) << c.what;
    }
}

struct CheckStep {
    Protocol type;
    bool overLong;
    bool accepted;
};

struct CheckCase {
    char const* what;
    std::vector<CheckStep> steps;
    Protocol finalType;
};

TEST(SyslogProtocolCheck, Sequences)
{
    CheckCase const cases[] = {
        {"first message sets the type", {{Protocol::SYSLOG, false, true}, {Protocol::FORWARDED_SYSLOG, false, true}}, Protocol::SYSLOG},
        {"unknown first message fails", {{Protocol::UNKNOWN, false, false}}, Protocol::UNDEFINED},
        {"unknown after a normal message fails", {{Protocol::SYSLOG, false, true}, {Protocol::UNKNOWN, false, false}}, Protocol::SYSLOG},
        // The tail of an over-long message is tolerated once it follows one.
        {"unknown after an over-long message",
         {{Protocol::SYSLOG, false, true}, {Protocol::SYSLOG, true, true}, {Protocol::UNKNOWN, false, true}},
         Protocol::SYSLOG},
        {"four over-long in a row",
         {{Protocol::SYSLOG, false, true}, {Protocol::SYSLOG, true, true}, {Protocol::UNKNOWN, true, true}, {Protocol::LENGTH_PREFIXED_SYSLOG, true, true},
          {Protocol::UNKNOWN, true, false}},
         Protocol::SYSLOG},
        {"over-long syslog never reaches the limit",
         {{Protocol::SYSLOG, true, true}, {Protocol::SYSLOG, true, true}, {Protocol::SYSLOG, true, true}, {Protocol::SYSLOG, true, true},
          {Protocol::SYSLOG, true, true}},
         Protocol::SYSLOG},
        {"octet counting is held",
         {{Protocol::LENGTH_PREFIXED_SYSLOG, false, true}, {Protocol::LENGTH_PREFIXED_SYSLOG, false, true}, {Protocol::SYSLOG, false, false}},
         Protocol::LENGTH_PREFIXED_SYSLOG},
    };
    test::LogCapture log;
    for (CheckCase const& c : cases) {
        SyslogProtocolChecker checker;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(checker.recordType(c.steps[i].type, c.steps[i].overLong), c.steps[i].accepted)
                << c.what << " step " << i;
        EXPECT_EQ(checker.type, c.finalType) << c.what;
    }
    EXPECT_TRUE(log.contains(SYSLOG_MODULE, "Encountered too many over-long messages."));
}

// A connection fed with buffered bytes: takes messages off the front as the socket side does.
struct Connection {
    explicit Connection(bool requirePri = true) : parsers(requirePri, true) {}

    // Feeds the bytes and reads until nothing more is consumed; returns the message texts written.
    std::vector<std::string> feed(std::string const& bytes, bool datagram = false)
    {
        buffer += bytes;
        std::vector<std::string> texts;
        while (!closed) {
            PacketData packet;
            sink.clearCurrentPacketData();
            sink.setCurrentPacketData(&packet);
            SyslogReadStep const step =
                readSyslogMessage(sink, parsers, checker, boost::asio::ip::make_address("192.0.2.1"), 601,
                                  buffer.data(), buffer.data() + buffer.size(), datagram);
            if (step.close) {
                closed = true;
                EXPECT_EQ(sink.state(), 0) << "the slot is emptied with the connection";
                break;
            }
            if (sink.state() == 2) {
                texts.emplace_back(reinterpret_cast<char const*>(packet.getPayload()),
                                   *reinterpret_cast<std::uint16_t const*>(packet.getData() + 10));
            }
            buffer.erase(0, step.consumed);
            if (step.consumed == 0 || datagram)
                break;
        }
        return texts;
    }

    SyslogParsers parsers;
    PacketDataSink sink;
    SyslogProtocolChecker checker;
    std::string buffer;
    bool closed = false;
};

using Texts = std::vector<std::string>;

TEST(SyslogReading, StreamCases)
{
    test::LogCapture log;
    {
        // Newline framing sets SYSLOG; a later digit line is text, not a count.
        Connection c;
        EXPECT_EQ(c.feed("<13>hello\n<14>12 b\n"), (Texts{"hello", "12 b"}));
        EXPECT_EQ(c.checker.type, Protocol::SYSLOG);
    }
    {
        // Octet counting: the connection is LENGTH_PREFIXED and takes frames one by one.
        Connection c;
        EXPECT_EQ(c.feed("12 <13>hello\nab5 <1>xy"), (Texts{"hello\nab", "xy"}));
        EXPECT_EQ(c.checker.type, Protocol::LENGTH_PREFIXED_SYSLOG);
    }
    {
        // A forwarded message (RFC 5424 with the collector element) inside a counted frame is kept
        // and the connection stays.
        Connection c;
        std::string const line = "<13>1 2026-12-17T10:25:38.031060+00:00 vm tg - - [lc@48722 cid=\"c1\"] hello";
        EXPECT_EQ(c.feed(std::to_string(line.size()) + " " + line + "5 <1>ab"), (Texts{line, "ab"}));
        EXPECT_FALSE(c.closed);
    }
    {
        // A frame that is no count on a LENGTH_PREFIXED connection closes it.
        Connection c;
        EXPECT_EQ(c.feed("5 <1>ab<13>x\n"), (Texts{"ab"}));
        EXPECT_TRUE(c.closed);
        EXPECT_TRUE(log.contains(SYSLOG_MODULE, "from 'Length Prefixed Syslog' to 'Syslog', closing connection."));
    }
    {
        // An unrecognised first line closes the connection after its warning.
        Connection c;
        EXPECT_EQ(c.feed("no priority\n"), Texts{});
        EXPECT_TRUE(c.closed);
        EXPECT_TRUE(log.contains(SYSLOG_MODULE, "Unidentified content received on syslog connection 192.0.2.1:601: 'no priority'"));
        EXPECT_TRUE(log.contains(SYSLOG_MODULE, "from 'Undefined' to 'Unknown'"));
    }
    {
        // 70,000 bytes without LF: the first 65,536 become one message (of which the record keeps
        // what it holds), the rest is dropped.
        Connection c(false);
        Texts const texts = c.feed("<13>" + std::string(69996, 'a'));
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].size(), 65495u);
        EXPECT_TRUE(c.buffer.empty());
        EXPECT_FALSE(c.closed);
    }
}

struct PriCase {
    char const* what;
    std::string bytes;
    bool requirePri;
    Texts texts;
    bool closed;
};

// The requirePri option and the framing edge cases on a stream connection.
TEST(SyslogReading, RequirePriTable)
{
    PriCase const cases[] = {
        {"PRI present", "<34>su: hi\n", true, {"su: hi"}, false},
        {"PRI missing, required", "su: hi\n", true, {}, true},
        {"PRI missing, not required", "  su: hi\n", false, {"su: hi"}, false},
        {"malformed PRI kept as text", "<x>hi\n", false, {"<x>hi"}, false},
        {"white space only line", "\r\n", false, {""}, false},
        {"lone LF writes nothing", "\n<13>a\n", true, {"a"}, false},
        {"counted frame without PRI, required", "2 ab", true, {}, true},
        {"counted frame without PRI", "2 ab", false, {"ab"}, false},
    };
    test::LogCapture log;
    for (PriCase const& c : cases) {
        Connection conn(c.requirePri);
        EXPECT_EQ(conn.feed(c.bytes), c.texts) << c.what;
        EXPECT_EQ(conn.closed, c.closed) << c.what;
    }
}

TEST(SyslogReading, DatagramsTurnControlBytesIntoSpaces)
{
    Connection c;
    EXPECT_EQ(c.feed(std::string("<13>a\nb\rc\0d\n", 12), true), (Texts{"a b c d "}));
    // The same bytes in a counted stream frame stay as they are.
    Connection s;
    EXPECT_EQ(s.feed(std::string("12 <13>a\nb\rc\0d\n", 15)), (Texts{std::string("a\nb\rc\0d\n", 8)}));
    // An empty datagram consumes and writes nothing.
    Connection e;
    EXPECT_EQ(e.feed("", true), Texts{});
}

} // namespace
} // namespace zt::modules
