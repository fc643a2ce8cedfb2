#include "ZtUtils/Crypto/OpenSSL.h"

#include <openssl/ssl.h>

#include <atomic>
#include <mutex>

namespace zt {

namespace {

// Old protocol versions and compression stay off whatever the service adds.
std::atomic<std::uint64_t> g_options{SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION};
std::mutex g_cipherMutex;
std::string g_cipherList;

} // namespace

std::uint64_t OpenSSL::getSslContextOptions()
{
    return g_options.load();
}

void OpenSSL::setSslContextOptions(std::uint64_t options)
{
    g_options.store(options | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
}

std::string OpenSSL::getCipherList()
{
    std::lock_guard lock(g_cipherMutex);
    return g_cipherList;
}

void OpenSSL::setCipherList(std::string const& list)
{
    std::lock_guard lock(g_cipherMutex);
    g_cipherList = list;
}

} // namespace zt
