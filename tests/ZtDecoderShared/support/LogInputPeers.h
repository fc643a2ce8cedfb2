#pragma once

// Real peers for the log event capture device: free loopback ports, a sender run beside the read
// loop, a raw TCP client, and a pump that collects the events the device delivers.

#include "ZtCore/StringParams.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Records/PacketData.h"
#include "ZtDecoderShared/CaptureDevice.h"
#include "ZtDecoderShared/CaptureDevices/CaptureDeviceSyslog.h"
#include "ZtDecoderShared/CaptureOptions.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zt::test {

inline sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A TCP port on 127.0.0.1 that nobody listens on now (the UDP port of that number is checked too).
inline std::uint16_t freePort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        int const tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof(a);
        ::bind(tcp, reinterpret_cast<::sockaddr*>(&a), sizeof(a));
        ::getsockname(tcp, reinterpret_cast<::sockaddr*>(&a), &len);
        int const udp = ::socket(AF_INET, SOCK_DGRAM, 0);
        bool const udpFree = ::bind(udp, reinterpret_cast<::sockaddr*>(&a), sizeof(a)) == 0;
        ::close(udp);
        ::close(tcp);
        if (udpFree)
            return ntohs(a.sin_port);
    }
    return 0;
}

// Runs a shell command beside the caller; the destructor waits for it.
class Sender {
public:
    explicit Sender(std::string command) : _thread([this, command] {
        _status = std::system(command.c_str());
        _done = true;
    })
    {
    }
    ~Sender() { wait(); }
    int wait()
    {
        if (_thread.joinable())
            _thread.join();
        return _status;
    }
    bool done() const { return _done; }

private:
    std::atomic<bool> _done{false};
    int _status = -1;
    std::thread _thread;
};

// A blocking TCP client on 127.0.0.1; -1 when the connection fails.
inline int connectLoopback(std::uint16_t port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in const a = loopback(port);
    if (::connect(fd, reinterpret_cast<::sockaddr const*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void sendAll(int fd, std::string const& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t const n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        at += std::size_t(n);
    }
}

inline void sendDatagram(std::uint16_t port, std::string const& bytes)
{
    int const fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in const a = loopback(port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<::sockaddr const*>(&a), sizeof(a));
    ::close(fd);
}

// One delivered log event, copied out of its slot.
struct DeliveredEvent {
    std::string bytes;
    std::uint32_t kind = 0;
    std::string text; // the message text (message length field)
    std::uint16_t flags = 0;
    std::uint16_t payloadPos = 0;
    std::uint16_t appSize = 0;
    std::uint8_t medium = 0;
    time_t time = 0;
};

inline DeliveredEvent copyEvent(PacketData const& p)
{
    DeliveredEvent e;
    e.bytes.assign(reinterpret_cast<char const*>(p.getData()), p.getDataSize());
    if (e.bytes.size() >= 16) {
        std::memcpy(&e.kind, e.bytes.data() + 12, 4);
        std::uint16_t length = 0;
        std::memcpy(&length, e.bytes.data() + 10, 2);
        e.text = e.bytes.substr(p.getPayloadPos(), length);
    }
    e.flags = p.getFlags();
    e.payloadPos = p.getPayloadPos();
    e.appSize = p.getAppSize();
    e.medium = p.getMedium();
    e.time = p.getTime();
    return e;
}

// Reads events until `want` arrived, the time is up, or `stop` says so after an empty wait.
inline std::vector<DeliveredEvent> pump(CaptureDevice& device, std::size_t want, std::chrono::milliseconds limit,
                                        std::function<bool()> const& stop = {})
{
    std::vector<DeliveredEvent> events;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (events.size() < want && std::chrono::steady_clock::now() < deadline) {
        PacketData packet;
        PacketParseOutput output;
        if (device.peek(packet, output)) {
            events.push_back(copyEvent(packet));
            device.pop();
        } else if (stop && stop()) {
            break;
        }
    }
    return events;
}

// The parameters of a device on four fresh ports.
struct DevicePorts {
    std::uint16_t syslog = freePort();
    std::uint16_t protobuf = freePort();
    std::uint16_t tls = freePort();
    std::uint16_t protobufTls = freePort();

    std::string params(std::string const& extra = "") const
    {
        return "port=" + std::to_string(syslog) + " protobuf-port=" + std::to_string(protobuf) +
               " ssl-port=" + std::to_string(tls) + " protobuf-ssl-port=" + std::to_string(protobufTls) +
               " timeout=1 " + extra;
    }

    // Capture on the syslog device's interface, listening on these ports.
    CaptureOptions captureOptions() const
    {
        CaptureOptions options;
        options.adapters = CaptureDeviceInfo::GenerateAdapterName(modules::CaptureDeviceSyslog::DEVICE_NAME,
                                                                  modules::CaptureDeviceSyslog::INTERFACE_NAME, false);
        options.deviceParameters = params();
        options.bufferSizeMb = 4;
        return options;
    }
};

inline StringParams parseParams(std::string const& text)
{
    StringParams p;
    p.parse(text);
    return p;
}

} // namespace zt::test
