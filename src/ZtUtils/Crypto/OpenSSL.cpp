#include "ZtUtils/Crypto/OpenSSL.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <openssl/ssl.h>

#include <boost/algorithm/string/trim.hpp>

#include <array>
#include <atomic>
#include <mutex>
#include <sstream>
#include <utility>

namespace zt {

namespace {

// Old protocol versions and compression stay off whatever the service adds.
std::atomic<std::uint64_t> g_options{SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION};
std::mutex g_cipherMutex;
std::string g_cipherList;

constexpr std::array<std::pair<char const*, std::uint64_t>, 6> OPTION_NAMES{{
    {"SSL_OP_NO_SSLv2", SSL_OP_NO_SSLv2},
    {"SSL_OP_NO_SSLv3", SSL_OP_NO_SSLv3},
    {"SSL_OP_NO_TLSv1", SSL_OP_NO_TLSv1},
    {"SSL_OP_NO_TLSv1_1", SSL_OP_NO_TLSv1_1},
    {"SSL_OP_NO_TLSv1_2", SSL_OP_NO_TLSv1_2},
    {"SSL_OP_NO_COMPRESSION", SSL_OP_NO_COMPRESSION},
}};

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

std::uint64_t OpenSSL::parseSslContextOptions(std::string const& names)
{
    std::uint64_t options = 0;
    std::istringstream in(names);
    for (std::string name; std::getline(in, name, ',');) {
        boost::algorithm::trim(name);
        if (name.empty()) {
            continue;
        }
        bool known = false;
        for (auto const& [text, bit] : OPTION_NAMES) {
            if (name == text) {
                options |= bit;
                known = true;
            }
        }
        if (!known) {
            ThrowException(ArgumentError(fi18n("Unknown SSL context option %1%", name), "Utils", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
    }
    return options;
}

} // namespace zt
