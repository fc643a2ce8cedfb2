// The log event capture device with real peers on 127.0.0.1: util-linux logger, openssl s_client
// and a python3 client playing a log collector.

#include "ZtDecoderShared/CaptureDevices/CaptureDeviceSyslog.h"

#include "support/LogCapture.h"
#include "support/ExpectError.h"
#include "support/LogInputPeers.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

namespace zt::modules {
namespace {

using namespace std::chrono_literals;
using test::DeliveredEvent;
using test::DevicePorts;
using test::Sender;
namespace fs = std::filesystem;

fs::path tempDir(std::string const& name)
{
    char const* base = std::getenv("ZT_TEST_TMP");
    fs::path const dir = fs::path(base ? base : fs::temp_directory_path().string()) /
                         ("loginput-" + std::to_string(::getpid())) / name;
    fs::create_directories(dir);
    return dir;
}

// The fixed part of a kind 1, 6 or 7 event: common header, facility, severity, address type,
// the u16 at 22 (the header length of kind 7) and the IPv4 address 127.0.0.1.
std::string goldenHeader(std::uint32_t kind, std::uint32_t priority, std::uint16_t messageLength,
                         std::uint16_t at22 = 0)
{
    std::string h = "ZT";
    h += std::string("\x01\x00", 2) + "ZTCP" + std::string("\x20\x00", 2);
    h += char(messageLength & 0xFF);
    h += char(messageLength >> 8);
    for (int i = 0; i < 4; ++i)
        h += char((kind >> (8 * i)) & 0xFF);
    std::uint32_t const facility = priority / 8;
    for (int i = 0; i < 4; ++i)
        h += char((facility >> (8 * i)) & 0xFF);
    h += char(priority % 8);
    h += char(0); // IPv4
    h += char(at22 & 0xFF);
    h += char(at22 >> 8);
    h += std::string("\x01\x00\x00\x7f", 4) + std::string(12, '\0');
    return h;
}

class CaptureDeviceSyslogTest : public ::testing::Test {
protected:
    void open(std::string const& extra = "")
    {
        _device.open(0, 0, test::parseParams(_ports.params(extra)));
    }
    void reopen(std::string const& extra)
    {
        try {
            _device.close();
        } catch (LogicError const&) {
        }
        open(extra);
    }
    std::vector<DeliveredEvent> pump(std::size_t want, std::chrono::milliseconds limit = 10s,
                                     std::function<bool()> const& stop = {})
    {
        return test::pump(_device, want, limit, stop);
    }
    void TearDown() override
    {
        try {
            _device.close();
        } catch (std::exception const&) {
        }
    }

    DevicePorts _ports;
    CaptureDeviceSyslog _device;
};

TEST_F(CaptureDeviceSyslogTest, LifecycleErrors)
{
    PacketData packet;
    PacketParseOutput output;
    test::expectError([&] { _device.peek(packet, output); }, "The syslog listener has not been opened.", "", 0);
    test::expectError([&] { _device.pop(); }, "The syslog listener is not opened.", "", 0);
    test::expectError([&] { _device.interrupt(); }, "The syslog listener is not opened.", "", 0);
    test::expectError([&] { _device.close(); }, "The syslog listener is not opened.", "", 0);
    test::expectError([&] { open("verify-mode=verify-sometimes"); },
                      "Unsupported peer verification mode: verify-sometimes", "SYSLOG", 0);
    EXPECT_THROW(_device.open(0, 0, test::parseParams("port=70000")), RangeError);
    EXPECT_THROW(_device.open(0, 0, test::parseParams("timeout=soon")), ArgumentError);

    open();
    test::expectError([&] { open(); }, "Syslog listener is already open", "", 0);
    auto const copy = _device.clone();
    EXPECT_EQ(copy->name(), "log_events");
    EXPECT_EQ(copy->interfaces(), std::vector<std::string>{"Log Events"});
    test::expectError([&] { copy->pop(); }, "The syslog listener is not opened.", "", 0);
    _device.close();
    open();
}

TEST_F(CaptureDeviceSyslogTest, TimeoutInterruptAndRedelivery)
{
    open();
    PacketData packet;
    PacketParseOutput output;
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(_device.peek(packet, output));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);

    std::thread stopper([this] {
        std::this_thread::sleep_for(100ms);
        _device.interrupt();
    });
    auto const before = std::chrono::steady_clock::now();
    EXPECT_FALSE(_device.peek(packet, output));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 800ms);

    // An event not popped comes again, unchanged, in the next slot.
    test::sendDatagram(_ports.syslog, "<34>su: again");
    ASSERT_TRUE(_device.peek(packet, output));
    DeliveredEvent const first = test::copyEvent(packet);
    PacketData next;
    ASSERT_TRUE(_device.peek(next, output));
    DeliveredEvent const second = test::copyEvent(next);
    EXPECT_EQ(second.bytes, first.bytes);
    EXPECT_EQ(second.payloadPos, 40);
    EXPECT_EQ(second.flags, first.flags);
    EXPECT_EQ(first.text, "su: again");
    _device.pop();
}

// Once events went out, a quiet spell hands the caller's page on well before the time-out; the
// wait after that empty one is the whole time-out again, so an idle device does not spin.
TEST_F(CaptureDeviceSyslogTest, AQuietSpellAfterEventsEndsTheWaitEarly)
{
    open();
    PacketData packet;
    PacketParseOutput output;
    test::sendDatagram(_ports.syslog, "<13>one");
    ASSERT_EQ(pump(1).size(), 1u);

    auto const quiet = std::chrono::steady_clock::now();
    EXPECT_FALSE(_device.peek(packet, output));
    EXPECT_LT(std::chrono::steady_clock::now() - quiet, 500ms);

    auto const idle = std::chrono::steady_clock::now();
    EXPECT_FALSE(_device.peek(packet, output));
    EXPECT_GE(std::chrono::steady_clock::now() - idle, 900ms);

    // Input within the quiet spell keeps the events coming.
    std::thread sender([this] {
        for (int i = 0; i < 20; ++i) {
            test::sendDatagram(_ports.syslog, "<13>more " + std::to_string(i));
            std::this_thread::sleep_for(1ms);
        }
    });
    auto const events = pump(20, 10s);
    sender.join();
    EXPECT_EQ(events.size(), 20u);
}

// A connection whose buffer holds thousands of messages does not keep another connection's
// input waiting until that buffer is drained.
TEST_F(CaptureDeviceSyslogTest, ABufferedFloodDoesNotStarveAnotherConnection)
{
    open();
    int const flood = test::connectLoopback(_ports.syslog);
    int const other = test::connectLoopback(_ports.syslog);
    ASSERT_GE(flood, 0);
    ASSERT_GE(other, 0);
    std::string lines;
    for (int i = 0; i < 6000; ++i)
        lines += "<13>f\n";
    test::sendAll(flood, lines);
    test::sendAll(other, "<13>other\n");
    auto const events = pump(6001, 20s);
    ::close(flood);
    ::close(other);
    ASSERT_EQ(events.size(), 6001u);
    auto const at = std::find_if(events.begin(), events.end(), [](DeliveredEvent const& e) { return e.text == "other"; });
    ASSERT_NE(at, events.end());
    EXPECT_LT(at - events.begin(), 1000);
}

// A stop reads what the open connections and the datagram socket already hold: after the
// interrupt, peeks deliver every line sent before it until the device reports itself empty.
TEST_F(CaptureDeviceSyslogTest, AStopDeliversWhatConnectionsAlreadyHold)
{
    auto const counted = [](std::string const& text) { return std::to_string(text.size()) + " " + text; };
    open();
    int const plainFd = test::connectLoopback(_ports.syslog);
    int const countedFd = test::connectLoopback(_ports.syslog);
    ASSERT_GE(plainFd, 0);
    ASSERT_GE(countedFd, 0);
    test::sendAll(plainFd, "<13>p start\n");
    test::sendAll(countedFd, counted("<13>c start"));
    ASSERT_EQ(pump(2).size(), 2u); // both connections are accepted and read

    constexpr int LINES = 3000;
    constexpr int DATAGRAMS = 40;
    std::string plainLines;
    std::string countedLines;
    std::vector<std::string> want[3];
    for (int i = 0; i < LINES; ++i) {
        plainLines += "<13>p " + std::to_string(i) + "\n";
        want[0].push_back("p " + std::to_string(i));
        countedLines += counted("<13>c " + std::to_string(i));
        want[1].push_back("c " + std::to_string(i));
    }
    test::sendAll(plainFd, plainLines);
    test::sendAll(countedFd, countedLines);
    for (int i = 0; i < DATAGRAMS; ++i) {
        test::sendDatagram(_ports.syslog, "<13>d " + std::to_string(i));
        want[2].push_back("d " + std::to_string(i));
    }

    _device.interrupt();
    EXPECT_FALSE(_device.bufferEmpty());
    std::vector<std::string> got[3];
    auto const limit = std::chrono::steady_clock::now() + 20s;
    while (!_device.bufferEmpty() && std::chrono::steady_clock::now() < limit) {
        PacketData packet;
        PacketParseOutput output;
        if (_device.peek(packet, output)) {
            std::string const text = test::copyEvent(packet).text;
            got[text[0] == 'p' ? 0 : text[0] == 'c' ? 1 : 2].push_back(text);
            _device.pop();
        }
    }
    EXPECT_TRUE(_device.bufferEmpty());
    EXPECT_EQ(got[0], want[0]); // each connection's lines, in order
    EXPECT_EQ(got[1], want[1]);
    std::sort(got[2].begin(), got[2].end());
    std::sort(want[2].begin(), want[2].end());
    EXPECT_EQ(got[2], want[2]);

    // Drained: a peek no longer waits, even with new input.
    int const late = test::connectLoopback(_ports.syslog);
    if (late >= 0)
        test::sendAll(late, "<13>late\n");
    PacketData packet;
    PacketParseOutput output;
    auto const before = std::chrono::steady_clock::now();
    EXPECT_FALSE(_device.peek(packet, output));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    if (late >= 0)
        ::close(late);
    ::close(plainFd);
    ::close(countedFd);
}

struct LoggerCase {
    char const* what;
    std::string options;
    std::uint32_t kind;
    char const* textPattern;
    bool headerLength; // kind 7: the text's header runs up to "hello world"
};

// One line from util-linux logger per transport and format, checked byte for byte in its fixed
// part and by pattern in the parts logger fills from the clock and host.
TEST_F(CaptureDeviceSyslogTest, LoggerLines)
{
    if (!test::haveTool("logger"))
        GTEST_SKIP() << "logger (bsdutils) is not installed";
    open();
    char const* const rfc3164 = R"(^[A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d \S+ tg: hello world$)";
    char const* const rfc5424Plain = R"(^1 \S+ \S+ tg - - \[timeQuality tzKnown="1" isSynced="\d"( syncAccuracy="\d+")?\] hello world$)";
    char const* const rfc5424Lc = R"(^<13>1 \S+ \S+ tg - - \[timeQuality[^\]]*\]\[lc@48722 cid="c1"\] hello world$)";
    char const* const rfc5424Meta = R"(^<13>1 \S+ \S+ tg - m1 \[timeQuality[^\]]*\]\[meta@48722 a="b"\] hello world$)";
    LoggerCase const cases[] = {
        {"udp 3164", "--udp --rfc3164", 1, rfc3164, false},
        {"udp 5424 without product data", "--udp --rfc5424", 1, rfc5424Plain, false},
        {"udp 5424 with the collector element", "--udp --rfc5424 --sd-id lc@48722 --sd-param 'cid=\"c1\"'", 7,
         rfc5424Lc, true},
        {"tcp 3164 newline", "--tcp --rfc3164", 1, rfc3164, false},
        {"tcp 3164 octet count", "--tcp --octet-count --rfc3164", 1, rfc3164, false},
        {"tcp 5424 octet count with the collector element",
         "--tcp --octet-count --rfc5424 --sd-id lc@48722 --sd-param 'cid=\"c1\"'", 7, rfc5424Lc, true},
        {"tcp 5424 newline with product meta",
         "--tcp --rfc5424 --sd-id meta@48722 --sd-param 'a=\"b\"' --msgid m1", 7, rfc5424Meta, true},
    };
    for (LoggerCase const& c : cases) {
        Sender sender("logger -n 127.0.0.1 -P " + std::to_string(_ports.syslog) + " " + c.options +
                      " -t tg 'hello world'");
        auto const events = pump(1, 10s);
        sender.wait();
        ASSERT_EQ(events.size(), 1u) << c.what;
        DeliveredEvent const& e = events[0];
        EXPECT_EQ(e.kind, c.kind) << c.what;
        EXPECT_TRUE(std::regex_match(e.text, std::regex(c.textPattern))) << c.what << ": " << e.text;
        std::uint16_t const headerLength =
            c.headerLength ? std::uint16_t(e.text.size() - std::string("hello world").size()) : 0;
        EXPECT_EQ(e.bytes.substr(0, 40), goldenHeader(c.kind, 13, std::uint16_t(e.text.size()), headerLength))
            << c.what;
        EXPECT_EQ(e.bytes.size(), 40 + e.text.size()) << c.what;
        EXPECT_EQ(e.payloadPos, 40) << c.what;
        EXPECT_EQ(e.medium, 5) << c.what;
        EXPECT_EQ(e.flags & 0x980, c.kind == 7 ? 0x980 : 0x180) << c.what;
        EXPECT_EQ(e.appSize, headerLength) << c.what;
        EXPECT_LE(std::abs(std::time(nullptr) - e.time), 5) << c.what;
    }
}

struct RawCase {
    char const* what;
    std::string bytes;
    std::vector<std::string> texts;
};

// Framing edge cases over a real TCP connection, with and without a required priority.
TEST_F(CaptureDeviceSyslogTest, TcpFramingAndRequirePri)
{
    for (bool const requirePri : {true, false}) {
        reopen(requirePri ? "requirePri=yes" : "requirePri=off");
        std::vector<RawCase> const cases = {
            {"two lines in one send", "<13>one\n<14>two\n", {"one", "two"}},
            {"octet counted, LF inside", "12 <13>hello\nab", {"hello\nab"}},
            {"no priority", "plain text\n", requirePri ? std::vector<std::string>{} : std::vector<std::string>{"plain text"}},
            {"empty lines only", "\n\n", {}},
        };
        for (RawCase const& c : cases) {
            int const fd = test::connectLoopback(_ports.syslog);
            ASSERT_GE(fd, 0);
            test::sendAll(fd, c.bytes);
            ::shutdown(fd, SHUT_WR);
            auto const events = pump(c.texts.size() + 1, 1500ms);
            ::close(fd);
            std::vector<std::string> texts;
            for (auto const& e : events)
                texts.push_back(e.text);
            EXPECT_EQ(texts, c.texts) << c.what << (requirePri ? " (requirePri)" : "");
        }
    }
}

class TlsCertificates {
public:
    static TlsCertificates const& get()
    {
        static TlsCertificates const certs;
        return certs;
    }
    fs::path dir;
    bool ok = false;

private:
    TlsCertificates() : dir(tempDir("certs"))
    {
        std::string const d = "cd '" + dir.string() + "' && ";
        std::string const key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        std::string const quiet = " >/dev/null 2>&1";
        ok = std::system((d + "openssl req -x509" + key + "-keyout ca.key -out ca.pem -days 2 -subj /CN=testca" + quiet)
                             .c_str()) == 0 &&
             std::system((d + "openssl req" + key + "-keyout logdecoder_key.pem -out server.csr -subj /CN=127.0.0.1" +
                          quiet + " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                                  "-out logdecoder_cert.pem -days 2" + quiet)
                             .c_str()) == 0 &&
             std::system((d + "openssl req" + key + "-keyout client.key -out client.csr -subj /CN=client" + quiet +
                          " && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                          "-out client.pem -days 2" + quiet)
                             .c_str()) == 0 &&
             std::system((d + "openssl req -x509" + key + "-keyout self.key -out self.pem -days 2 -subj /CN=self" + quiet)
                             .c_str()) == 0;
    }
};

std::string sClient(std::uint16_t port, std::string const& input, std::string const& clientCert)
{
    fs::path const d = TlsCertificates::get().dir;
    std::string cert;
    if (!clientCert.empty())
        cert = " -cert '" + (d / (clientCert + ".pem")).string() + "' -key '" + (d / (clientCert + ".key")).string() + "'";
    return "printf '" + input + "' | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
           " -quiet -no_ign_eof" + cert + " >/dev/null 2>&1";
}

TEST_F(CaptureDeviceSyslogTest, TlsSyslogAndProtobufFromSClient)
{
    if (!test::haveTool("openssl") || !TlsCertificates::get().ok)
        GTEST_SKIP() << "openssl is not installed";
    open("cert-path=" + TlsCertificates::get().dir.string());
    {
        Sender sender(sClient(_ports.tls, "<13>tls hello\\n", ""));
        auto const events = pump(1, 10s);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].bytes, goldenHeader(1, 13, 9) + "tls hello");
    }
    {
        // The stream head, then one frame of three bytes.
        Sender sender(sClient(_ports.protobufTls, "VGCP\\001\\000\\000\\000\\000\\003abc", ""));
        auto const events = pump(1, 10s);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].bytes, goldenHeader(6, 0, 3) + "abc");
        EXPECT_EQ(events[0].flags & 0x1200, 0x1200);
    }
}

struct VerifyCase {
    char const* mode;
    char const* client; // "" none, "self" self-signed, "client" signed by the CA
    bool served;
};

// Each verification mode against no client certificate, a self-signed one and a CA-signed one.
// A certificate that fails verification is refused in both verifying modes.
TEST_F(CaptureDeviceSyslogTest, TlsVerifyModes)
{
    if (!test::haveTool("openssl") || !TlsCertificates::get().ok)
        GTEST_SKIP() << "openssl is not installed";
    VerifyCase const cases[] = {
        {"verify-none", "", true},
        {"verify-none", "self", true},
        {"verify-none", "client", true},
        {"verify-peer", "", true},
        {"verify-peer", "self", false},
        {"verify-peer", "client", true},
        {"verify-peer-fail-if-no-cert", "", false},
        {"verify-peer-fail-if-no-cert", "self", false},
        {"verify-peer-fail-if-no-cert", "client", true},
    };
    fs::path const d = TlsCertificates::get().dir;
    for (VerifyCase const& c : cases) {
        std::string const what = std::string(c.mode) + " with " + (*c.client ? c.client : "no") + " certificate";
        test::LogCapture log;
        reopen(std::string("verify-mode=") + c.mode + " cert-path=" + d.string() + " ca-file=" + (d / "ca.pem").string());
        Sender sender(sClient(_ports.tls, "<13>verified\\n", c.client));
        auto const events = pump(1, 10s, [&] { return sender.done(); });
        sender.wait();
        EXPECT_EQ(events.size(), c.served ? 1u : 0u) << what;
        if (!c.served) {
            EXPECT_TRUE(log.contains("SYSLOG", "Failed SSL handshake with endpoint 127.0.0.1:")) << what;
        }
        if (std::string(c.mode) == "verify-peer" && !*c.client) {
            EXPECT_TRUE(log.contains("SYSLOG", "SSL peer verification requested, but peer 127.0.0.1:")) << what;
        }
        if (std::string(c.client) == "self" && std::string(c.mode) != "verify-none") {
            EXPECT_TRUE(log.contains("SYSLOG", "Unable to verify peer certificate on endpoint 127.0.0.1:")) << what;
        }
    }
}

TEST_F(CaptureDeviceSyslogTest, CertificateDirectory)
{
    if (!test::haveTool("openssl") || !TlsCertificates::get().ok)
        GTEST_SKIP() << "openssl is not installed";
    fs::path const certs = TlsCertificates::get().dir;
    {
        // Certificate and key in one file.
        fs::path const dir = tempDir("combined");
        std::ofstream(dir / "logdecoder_cert.pem")
            << std::ifstream(certs / "logdecoder_cert.pem").rdbuf() << std::ifstream(certs / "logdecoder_key.pem").rdbuf();
        test::LogCapture log;
        open("cert-path=" + dir.string());
        std::string const file = (dir / "logdecoder_cert.pem").string();
        EXPECT_TRUE(log.contains("Engine", "Using certificate file " + file + " for syslog capture"));
        EXPECT_TRUE(log.contains("Engine", "Using private key " + file + " for syslog capture"));
        _device.close();
    }
    {
        fs::path const dir = tempDir("empty");
        test::LogCapture log;
        EXPECT_THROW(open("cert-path=" + dir.string()), Exception);
        EXPECT_TRUE(log.contains("Engine", "There was an error loading the certificate file " +
                                               (dir / "logdecoder_cert.pem").string()));
        // Closed after the failure: a plain open works.
        open();
        _device.close();
    }
    // Verifying peers needs trusted CA certificates of the device's own context.
    test::expectError([&] { open("verify-mode=verify-peer cert-path=" + tempDir("combined").string()); },
                      "Peer verification needs trusted CA certificates: set \"ca-file\" or place logdecoder_ca.pem "
                      "in the certificate directory",
                      "SYSLOG", 0);
}

// A log collector's stream, sent by python3: frames of 5, 0 and 70,000 bytes, two frames in one
// send, then a bad stream head, a half-sent body and an all-ones length on further connections.
TEST_F(CaptureDeviceSyslogTest, ProtobufCollector)
{
    if (!test::haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    fs::path const script = tempDir("collector") / "collector.py";
    std::ofstream(script) << R"(import socket, struct, sys, time
port = int(sys.argv[1])
head = b'VGCP\x01\x00'
def frame(body): return struct.pack('>I', len(body)) + body
def conn():
    s = socket.create_connection(('127.0.0.1', port)); return s
s = conn()
s.sendall(head); time.sleep(0.05)
s.sendall(frame(b'abcde')); time.sleep(0.05)
s.sendall(frame(b'')); time.sleep(0.05)
s.sendall(frame(b'x' * 70000)); time.sleep(0.05)
s.sendall(frame(b'first') + frame(b'second')); time.sleep(0.2)
s.close()
s = conn(); s.sendall(b'VGCP\x02\x00' + frame(b'never')); time.sleep(0.2); s.close()
s = conn(); s.sendall(head + struct.pack('>I', 100) + b'y' * 50); time.sleep(0.2); s.close()
s = conn(); s.sendall(head + b'\xff\xff\xff\xff' + b'z' * 1000); time.sleep(0.2); s.close()
s = conn(); s.sendall(head + frame(b'after')); time.sleep(0.2); s.close()
)";
    test::LogCapture log;
    open();
    Sender sender("python3 '" + script.string() + "' " + std::to_string(_ports.protobuf));
    auto const events = pump(6, 15s, [&] { return sender.done(); });
    sender.wait();
    std::vector<std::string> texts;
    for (auto const& e : events) {
        texts.push_back(e.text);
        EXPECT_EQ(e.kind, 6u);
        EXPECT_EQ(e.flags & 0x1200, 0x1200);
        EXPECT_EQ(e.bytes.substr(0, 40), goldenHeader(6, 0, std::uint16_t(e.text.size())));
    }
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], "abcde");
    EXPECT_EQ(texts[1], "");
    EXPECT_EQ(texts[2], std::string(65495, 'x'));
    EXPECT_EQ(texts[3], "first");
    EXPECT_EQ(texts[4], "second");
    EXPECT_EQ(texts[5], "after");
    EXPECT_TRUE(log.contains("SYSLOG", "Bad header read on protobuf socket on endpoint 127.0.0.1:"));
    EXPECT_TRUE(log.contains("SYSLOG", "(50 bytes transferred)"));
    EXPECT_TRUE(log.contains("SYSLOG", "Protobuf message length 4294967295 on endpoint 127.0.0.1:"));
}

long maxRssKiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Without a length limit an all-ones frame length streams through in bounded pieces.
TEST_F(CaptureDeviceSyslogTest, HugeFrameLengthUsesBoundedMemory)
{
    open("max-frame-length=0");
    long const before = maxRssKiB();
    int const fd = test::connectLoopback(_ports.protobuf);
    ASSERT_GE(fd, 0);
    std::thread writer([fd] {
        test::sendAll(fd, std::string("VGCP\x01\x00\xFF\xFF\xFF\xFF", 10));
        std::string const chunk(1 << 20, 'q');
        for (int i = 0; i < 64; ++i)
            test::sendAll(fd, chunk);
        ::close(fd);
    });
    pump(1, 4s);
    writer.join();
    EXPECT_LT(maxRssKiB() - before, 16 * 1024);
    // The port still takes a well-formed stream.
    int const again = test::connectLoopback(_ports.protobuf);
    test::sendAll(again, std::string("VGCP\x01\x00\x00\x00\x00\x02ok", 12));
    auto const events = pump(1, 5s);
    ::close(again);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "ok");
}

// True when the peer has closed the connection (a read ends), false while it stays open.
bool closedByPeer(int fd)
{
    char byte;
    ssize_t const n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Connections per listener, handshake time and idle time are bounded by the device's parameters.
TEST_F(CaptureDeviceSyslogTest, PeerBounds)
{
    if (!test::haveTool("openssl") || !TlsCertificates::get().ok)
        GTEST_SKIP() << "openssl is not installed";
    test::LogCapture log;
    open("max-connections=2 handshake-timeout=1 idle-timeout=3 cert-path=" + TlsCertificates::get().dir.string());
    int const first = test::connectLoopback(_ports.syslog);
    int const second = test::connectLoopback(_ports.syslog);
    int const third = test::connectLoopback(_ports.syslog);
    int const silentTls = test::connectLoopback(_ports.tls);
    pump(1, 2s);
    EXPECT_FALSE(closedByPeer(first));
    EXPECT_FALSE(closedByPeer(second));
    EXPECT_TRUE(closedByPeer(third));
    EXPECT_TRUE(log.contains("SYSLOG", "Log input listener reached its limit of 2 connections"));
    EXPECT_TRUE(closedByPeer(silentTls));
    EXPECT_TRUE(log.contains("SYSLOG", "did not complete within 1 seconds"));
    // Input keeps a connection; silence ends it.
    test::sendAll(first, "<13>still here\n");
    auto const events = pump(1, 2s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "still here");
    pump(1, 2s);
    EXPECT_FALSE(closedByPeer(first));
    EXPECT_TRUE(closedByPeer(second));
    pump(1, 2s);
    EXPECT_TRUE(closedByPeer(first));
    for (int fd : {first, second, third, silentTls})
        ::close(fd);
}

// A device whose I/O context a test can post a failing handler to.
class ExposedDevice : public CaptureDeviceSyslog {
public:
    using CaptureDeviceSyslog::ioContext;
};

TEST(CaptureDeviceSyslogHandlers, InputContinuesAfterAHandlerError)
{
    DevicePorts ports;
    ExposedDevice device;
    device.open(0, 0, test::parseParams(ports.params()));
    test::LogCapture log;
    boost::asio::post(device.ioContext(), [] { throw std::runtime_error("handler failed"); });
    test::sendDatagram(ports.syslog, "<13>first");
    auto events = test::pump(device, 1, 5s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "first");
    EXPECT_TRUE(log.contains("SYSLOG", "Error in log input handler: handler failed"));
    test::sendDatagram(ports.syslog, "<13>second");
    events = test::pump(device, 1, 5s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "second");
    device.close();
}

// The child side of the descriptor flood: runs only when started by the test below, at a low
// descriptor limit, and passes when a line sent after the flood arrives.
TEST(CaptureDeviceSyslogFlood, Child)
{
    char const* port = std::getenv("ZT_LOGINPUT_FLOOD_PORT");
    if (!port)
        GTEST_SKIP() << "started by CaptureDeviceSyslogFlood.IdleConnectionsAtLowDescriptorLimit";
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    ASSERT_EQ(limit.rlim_cur, 64u);
    test::LogCapture log;
    CaptureDeviceSyslog device;
    device.open(0, 0,
                test::parseParams(std::string("port=") + port + " protobuf-port=" + std::getenv("ZT_LOGINPUT_FLOOD_PB") +
                                  " timeout=1 idle-timeout=2"));
    std::ofstream(std::getenv("ZT_LOGINPUT_FLOOD_READY")) << "ready";
    bool seen = false;
    auto const deadline = std::chrono::steady_clock::now() + 40s;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        for (auto const& e : test::pump(device, 1, 1s))
            seen = seen || e.text == "after flood";
    }
    EXPECT_TRUE(seen);
    // The flood did run the device out of descriptors.
    EXPECT_TRUE(log.contains("SYSLOG", "Error during TCP accept on endpoint 0.0.0.0:"));
    device.close();
}

// 100 idle connections against a device that may hold 64 descriptors: accepting runs out of
// descriptors, backs off and goes on; idle connections are closed; a later sender gets through.
TEST(CaptureDeviceSyslogFlood, IdleConnectionsAtLowDescriptorLimit)
{
    if (std::getenv("ZT_LOGINPUT_FLOOD_PORT"))
        GTEST_SKIP() << "the child itself";
    DevicePorts ports;
    fs::path const ready = tempDir("flood") / "ready";
    fs::remove(ready);
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    std::string const command = "ulimit -n 64 && ZT_LOGINPUT_FLOOD_PORT=" + std::to_string(ports.syslog) +
                                " ZT_LOGINPUT_FLOOD_PB=" + std::to_string(ports.protobuf) + " ZT_LOGINPUT_FLOOD_READY=" +
                                ready.string() + " exec " + self +
                                " --gtest_filter=CaptureDeviceSyslogFlood.Child > " + ready.string() + ".log 2>&1";
    Sender child("sh -c '" + command + "'");
    for (int i = 0; i < 200 && !fs::exists(ready); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(ready));

    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) {
        int const fd = test::connectLoopback(ports.syslog);
        if (fd >= 0)
            idle.push_back(fd);
    }
    EXPECT_EQ(idle.size(), 100u);
    auto const deadline = std::chrono::steady_clock::now() + 45s;
    while (!child.done() && std::chrono::steady_clock::now() < deadline) {
        int const fd = test::connectLoopback(ports.syslog);
        if (fd >= 0) {
            test::sendAll(fd, "<13>after flood\n");
            ::close(fd);
        }
        std::this_thread::sleep_for(500ms);
    }
    for (int fd : idle)
        ::close(fd);
    int const status = child.wait();
    std::ifstream logFile(ready.string() + ".log");
    std::string const childLog((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << childLog;
    EXPECT_NE(childLog.find("[  PASSED  ] 1 test"), std::string::npos) << childLog;
}

} // namespace
} // namespace zt::modules
