#include "ZtDecoderShared/CaptureDevices/CaptureDeviceSyslog.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketDataSink.h"
#include "ZtDecoderShared/CaptureDevices/Syslog.h"
#include "ZtDecoderShared/CaptureDevices/SyslogStream.h"
#include "ZtUtils/Crypto/OpenSSL.h"
#include "ZtUtils/Crypto/TlsServerContext.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>

namespace zt::modules {

namespace {

constexpr char const* ENGINE_MODULE = "Engine";

std::uint16_t readPort(StringParams const& params, char const* key, std::uint16_t fallback)
{
    std::uint32_t value = fallback;
    params.get(key, value);
    if (value > 65535) {
        ThrowException(RangeError(fi18n("The parameter '%1%' with value %2% is not a port number (at most 65535)", key,
                                        value),
                                  SYSLOG_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    return static_cast<std::uint16_t>(value);
}

int verifyModeOf(std::string const& text)
{
    if (text == "verify-peer")
        return 1;
    if (text == "verify-peer-fail-if-no-cert")
        return 3;
    if (text == "verify-none")
        return 0;
    ThrowException(LogicError(fi18n("Unsupported peer verification mode: %1%", text), SYSLOG_MODULE, 0),
                   __PRETTY_FUNCTION__, __LINE__);
}

// A server context of our own from "cert-path": certificate, key (the certificate file when no key
// file exists) and, for peer verification, the trusted CA certificates.
CaptureDeviceSyslog::TlsContextPtr makeTlsContext(std::filesystem::path const& dir, std::string caFile,
                                                  int verifyMode)
{
    std::string const certFile = (dir / CaptureDeviceSyslog::CERT_FILE).string();
    std::string keyFile = (dir / CaptureDeviceSyslog::KEY_FILE).string();
    if (!std::filesystem::exists(keyFile))
        keyFile = certFile;
    Log::log(LogLevel::Debug, ENGINE_MODULE, fi18n("Using certificate file %1% for syslog capture", certFile));
    Log::log(LogLevel::Debug, ENGINE_MODULE, fi18n("Using private key %1% for syslog capture", keyFile));
    auto context = makeServerTlsContext(certFile, keyFile);

    // Peer verification needs anchors of its own: "ca-file", else the CA file beside the certificate.
    if (caFile.empty() && std::filesystem::exists(dir / CaptureDeviceSyslog::CA_FILE))
        caFile = (dir / CaptureDeviceSyslog::CA_FILE).string();
    if (!caFile.empty()) {
        Log::log(LogLevel::Debug, ENGINE_MODULE, fi18n("Using CA file %1% to verify syslog peers", caFile));
        try {
            context->load_verify_file(caFile);
        } catch (std::exception const& e) {
            Log::log(LogLevel::Failure, ENGINE_MODULE, fi18n("There was an error loading the CA file %1%", caFile));
            ThrowException(IoError(e.what(), ENGINE_MODULE, 1), __PRETTY_FUNCTION__, __LINE__);
        }
    } else if (verifyMode != 0) {
        ThrowException(LogicError(fi18n("Peer verification needs trusted CA certificates: set \"ca-file\" or place "
                                        "%1% in the certificate directory",
                                        CaptureDeviceSyslog::CA_FILE),
                                  SYSLOG_MODULE, 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    return context;
}

} // namespace

class CaptureDeviceSyslog::SyslogCapture {
public:
    using Clock = std::chrono::steady_clock;

    SyslogCapture(TlsContextPtr const& tlsContext, std::array<std::uint16_t, 4> const& ports, std::uint32_t timeout,
                  int verifyMode, bool requirePri, bool rfc5424, SyslogLimits const& limits)
        : _listeners(_io, _sink, _pending, ports, tlsContext, verifyMode, requirePri, rfc5424, limits), _timer(_io),
          _timeout(timeout)
    {
    }

    bool peek(PacketData& packet)
    {
        _sink.setCurrentPacketData(&packet);
        if (_drainEnd.load() != 0)
            return drainPeek(packet);
        _expired = false;
        // Once events went out since the last empty wait, the caller's page holds some: a short
        // quiet spell hands that page on instead of the whole time-out.
        auto const wait = _delivering ? std::min<Clock::duration>(QUIET, std::chrono::seconds(_timeout))
                                      : Clock::duration(std::chrono::seconds(_timeout));
        waitUntil(Clock::now() + wait);
        while (_sink.state() == 1 && !_expired) {
            runHandler(packet, [this] {
                if (!_pending.empty() && _directRuns < DIRECT_RUNS) {
                    ++_directRuns;
                    _pending.runOne();
                } else {
                    // Sockets and timers get their turn at least every DIRECT_RUNS events; the
                    // event loop blocks only when no connection has input left.
                    _directRuns = 0;
                    std::size_t const ran = _pending.empty() ? _io.run_one() : _io.poll_one();
                    if (ran == 0 && _io.stopped())
                        _io.restart();
                }
            });
        }
        if (_expired) {
            // An interrupt from another thread can land just after a handler completed an event:
            // that event is handed out, not dropped.
            if (_sink.state() != 2)
                _sink.clearCurrentPacketData();
            if (_io.stopped())
                _io.restart();
        }
        _delivering = _sink.state() == 2;
        return _delivering;
    }

    void pop() { _sink.clearCurrentPacketData(); }

    // From any thread: a waiting peek returns, and later peeks hand out what the open sockets
    // already hold (see drainPeek).
    void interrupt()
    {
        // The limit runs from the first stop, even when no peek comes to drain.
        Clock::rep none = 0;
        _drainEnd.compare_exchange_strong(none, (Clock::now() + DRAIN_LIMIT).time_since_epoch().count());
        _expired = true;
        _io.stop();
    }

    // Nothing received waits any more: no stop came, or its drain ended.
    bool drained() const
    {
        Clock::rep const end = _drainEnd.load();
        return end == 0 || _drainDone || Clock::now().time_since_epoch().count() >= end;
    }

    boost::asio::io_context& io() { return _io; }

private:
    static constexpr auto QUIET = std::chrono::milliseconds(10);
    static constexpr std::uint32_t DIRECT_RUNS = 64;
    // How long a stop goes on reading what connections still hold: a peer that keeps sending
    // cannot hold the stop for longer.
    static constexpr auto DRAIN_LIMIT = std::chrono::seconds(5);

    template <class Step>
    void runHandler(PacketData& packet, Step const& step)
    {
        try {
            step();
        } catch (std::exception const& e) {
            // One handler's failure costs at most the event it was writing: the slot is
            // lent again and input goes on.
            Log::log(LogLevel::Failure, SYSLOG_MODULE, fi18n("Error in log input handler: %1%", e.what()));
            if (_sink.state() != 2) {
                _sink.clearCurrentPacketData();
                _sink.setCurrentPacketData(&packet);
            }
        }
    }

    // After a stop: no new connection is taken, and what the open sockets and read buffers
    // already hold goes out without waiting for more, until nothing is left or the limit passes.
    bool drainPeek(PacketData& packet)
    {
        _pending.stopAccepting();
        if (_io.stopped())
            _io.restart();
        while (_sink.state() == 1 && !drained()) {
            runHandler(packet, [this] {
                // Done once no reader holds input and no socket has any ready; a poll cut short
                // by a repeated interrupt does not count.
                if (!_pending.runOne() && _io.poll_one() == 0 && !_io.stopped())
                    _drainDone = true;
            });
            if (_io.stopped())
                _io.restart();
        }
        if (_sink.state() == 2)
            return true;
        _sink.clearCurrentPacketData();
        return false;
    }

    // Sets the end of this wait. The timer is armed again only when it would fire after the new
    // end: a wait per event would cost two system calls per event.
    void waitUntil(Clock::time_point end)
    {
        _deadline = end;
        if (_timerArmed && _timerExpiry <= end)
            return;
        armTimer(end);
    }

    void armTimer(Clock::time_point at)
    {
        _timerArmed = true;
        _timerExpiry = at;
        std::uint64_t const generation = ++_timerGeneration;
        _timer.expires_at(at);
        _timer.async_wait([this, generation](boost::system::error_code const& ec) {
            // A completion of an earlier arming (cancelled, or already queued when re-armed) is
            // not this wait's.
            if (ec == boost::asio::error::operation_aborted || generation != _timerGeneration)
                return;
            _timerArmed = false;
            if (Clock::now() >= _deadline)
                _expired = true;
            else
                armTimer(_deadline);
        });
    }

    boost::asio::io_context _io;
    PacketDataSink _sink;
    SyslogPending _pending;
    Syslog _listeners;
    boost::asio::steady_timer _timer;
    std::uint32_t _timeout;
    std::atomic<bool> _expired{false};
    std::atomic<Clock::rep> _drainEnd{0}; // set by the first interrupt
    bool _drainDone = false;
    bool _delivering = false;
    std::uint32_t _directRuns = 0; // connections served from their buffers since the event loop ran
    Clock::time_point _deadline{};
    Clock::time_point _timerExpiry{};
    bool _timerArmed = false;
    std::uint64_t _timerGeneration = 0;
};

CaptureDeviceSyslog::CaptureDeviceSyslog(TlsContextPtr tlsContext)
    : CaptureDevice(DEVICE_NAME, true), _tlsContext(std::move(tlsContext))
{
    setInstalled(true);
    setInterfaces({INTERFACE_NAME});
}

CaptureDeviceSyslog::~CaptureDeviceSyslog() = default;

void CaptureDeviceSyslog::open(std::size_t, std::uint32_t, StringParams const& params)
{
    if (_capture)
        ThrowException(LogicError(fi18n("Syslog listener is already open"), "", 0), __PRETTY_FUNCTION__, __LINE__);
    std::array<std::uint16_t, 4> const ports = {readPort(params, "port", 514), readPort(params, "protobuf-port", 50202),
                                                readPort(params, "ssl-port", 6514),
                                                readPort(params, "protobuf-ssl-port", 56202)};
    std::uint32_t timeout = 1;
    params.get("timeout", timeout);
    std::string verifyText = "verify-none";
    params.get("verify-mode", verifyText);
    bool requirePri = true;
    params.get("requirePri", requirePri);
    bool rfc5424 = true;
    params.get("rfc5424", rfc5424);
    std::string certPath;
    params.get("cert-path", certPath);
    std::string caFile;
    params.get("ca-file", caFile);
    SyslogLimits limits;
    params.get("idle-timeout", limits.idleTimeout);
    params.get("handshake-timeout", limits.handshakeTimeout);
    params.get("max-frame-length", limits.maxFrameLength);
    params.get("max-connections", limits.maxConnections);
    int const verifyMode = verifyModeOf(verifyText);

    TlsContextPtr const context = certPath.empty() ? _tlsContext : makeTlsContext(certPath, caFile, verifyMode);
    _capture = std::make_unique<SyslogCapture>(context, ports, timeout, verifyMode, requirePri, rfc5424, limits);
}

void CaptureDeviceSyslog::checkLoaded() const
{
    if (!_capture)
        ThrowException(LogicError(fi18n("The syslog listener is not opened."), "", 0), __PRETTY_FUNCTION__, __LINE__);
}

bool CaptureDeviceSyslog::peek(PacketData& packet, PacketParseOutput&)
{
    if (!_capture) {
        ThrowException(LogicError(fi18n("The syslog listener has not been opened."), "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    return _capture->peek(packet);
}

bool CaptureDeviceSyslog::pop()
{
    checkLoaded();
    _capture->pop();
    return true;
}

bool CaptureDeviceSyslog::bufferEmpty() const
{
    return !_capture || _capture->drained();
}

void CaptureDeviceSyslog::close()
{
    checkLoaded();
    _capture.reset();
}

void CaptureDeviceSyslog::interrupt()
{
    checkLoaded();
    _capture->interrupt();
}

std::shared_ptr<CaptureDevice> CaptureDeviceSyslog::clone() const
{
    return std::make_shared<CaptureDeviceSyslog>(_tlsContext);
}

boost::asio::io_context& CaptureDeviceSyslog::ioContext()
{
    checkLoaded();
    return _capture->io();
}

} // namespace zt::modules
