#pragma once

// A socket address that holds either an IPv4 or an IPv6 system socket address and can be handed to socket
// calls as the generic sockaddr.

#include <netinet/in.h>
#include <sys/socket.h>

namespace zt {

class SockAddr {
public:
    SockAddr() = default;
    SockAddr(sockaddr_in const& address) { *this = address; }
    SockAddr(sockaddr_in6 const& address) { *this = address; }

    // Copy family, port, address and the trailing zero bytes.
    SockAddr& operator=(sockaddr_in const& address);
    // Copy family, port, flow information, address and scope id.
    SockAddr& operator=(sockaddr_in6 const& address);

    operator ::sockaddr&() { return *reinterpret_cast<::sockaddr*>(&_storage); }
    operator ::sockaddr const&() const { return *reinterpret_cast<::sockaddr const*>(&_storage); }

    sa_family_t family() const { return _storage.ss_family; }

private:
    sockaddr_storage _storage{};
};

inline SockAddr& SockAddr::operator=(sockaddr_in const& address)
{
    _storage = sockaddr_storage{};
    auto& target = reinterpret_cast<sockaddr_in&>(_storage);
    target.sin_family = address.sin_family;
    target.sin_port = address.sin_port;
    target.sin_addr = address.sin_addr;
    for (unsigned i = 0; i < sizeof(target.sin_zero); ++i) {
        target.sin_zero[i] = address.sin_zero[i];
    }
    return *this;
}

inline SockAddr& SockAddr::operator=(sockaddr_in6 const& address)
{
    _storage = sockaddr_storage{};
    auto& target = reinterpret_cast<sockaddr_in6&>(_storage);
    target.sin6_family = address.sin6_family;
    target.sin6_port = address.sin6_port;
    target.sin6_flowinfo = address.sin6_flowinfo;
    target.sin6_addr = address.sin6_addr;
    target.sin6_scope_id = address.sin6_scope_id;
    return *this;
}

} // namespace zt
