#pragma once

// The log event capture device "log_events": syslog over UDP, TCP and TLS and protocol-buffer
// events from log collectors. It has no thread: `peek` runs the device's socket handlers on the
// calling capture thread until one event fills the lent slot or the wait ends: after the
// time-out, or after a short quiet spell once events went out since the last empty wait (so the
// caller's partly filled page moves on).

#include "ZtDecoderShared/CaptureDevice.h"

#include <atomic>
#include <memory>

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}
} // namespace boost::asio

namespace zt::modules {

class CaptureDeviceSyslog : public CaptureDevice {
public:
    using TlsContextPtr = std::shared_ptr<boost::asio::ssl::context>;

    static constexpr char const* DEVICE_NAME = "log_events";
    static constexpr char const* INTERFACE_NAME = "Log Events";
    static constexpr char const* CERT_FILE = "logdecoder_cert.pem";
    static constexpr char const* KEY_FILE = "logdecoder_key.pem";
    static constexpr char const* CA_FILE = "logdecoder_ca.pem";

    // The context serves the TLS listeners when "cert-path" is empty; it may be empty.
    explicit CaptureDeviceSyslog(TlsContextPtr tlsContext = TlsContextPtr());
    ~CaptureDeviceSyslog() override;

    using CaptureDevice::open;
    void open(std::size_t interfaceIndex, std::uint32_t bufferSize, StringParams const& params) override;
    bool peek(PacketData& packet, PacketParseOutput& output) override;
    bool pop() override;
    // False while a stop still reads what the open connections hold.
    bool bufferEmpty() const override;
    bool drainsOnStop() const override { return true; }
    void close() override;
    void interrupt() override;
    std::shared_ptr<CaptureDevice> clone() const override;

    class SyslogCapture;

protected:
    // The open device's I/O context (tests post work to it).
    boost::asio::io_context& ioContext();

private:
    void checkLoaded() const;

    std::unique_ptr<SyslogCapture> _capture;
    TlsContextPtr _tlsContext;
};

} // namespace zt::modules
