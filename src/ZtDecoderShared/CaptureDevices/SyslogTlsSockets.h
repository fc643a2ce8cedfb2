#pragma once

// The TLS member of the connection objects: a TLS stream over a TCP socket, built on the listener
// set's TLS context. Heavy (Asio SSL): included by the TLS listener source only.

#include "ZtDecoderShared/CaptureDevices/SyslogSockets.h"

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace zt::modules {

using TlsSocket = boost::asio::ssl::stream<TcpSocket>;

template <>
struct SocketKind<TlsSocket> : SocketKind<TcpSocket> {
    static constexpr bool TLS = true;
};

template <>
inline TlsSocket makeSocket<TlsSocket>(SyslogSocketShared const& shared)
{
    return TlsSocket(shared.io, *shared.tlsContext);
}

} // namespace zt::modules
