#include "ZtUtils/Crypto/OpenSSL.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <openssl/ssl.h>

#include <boost/algorithm/string/trim.hpp>

#include <array>
#include <mutex>
#include <sstream>
#include <utility>

namespace zt {

namespace {

constexpr std::array<std::pair<char const*, uint64_t>, 6> OPTION_NAMES{{
    {"SSL_OP_NO_SSLv2", SSL_OP_NO_SSLv2},
    {"SSL_OP_NO_SSLv3", SSL_OP_NO_SSLv3},
    {"SSL_OP_NO_TLSv1", SSL_OP_NO_TLSv1},
    {"SSL_OP_NO_TLSv1_1", SSL_OP_NO_TLSv1_1},
    {"SSL_OP_NO_TLSv1_2", SSL_OP_NO_TLSv1_2},
    {"SSL_OP_NO_COMPRESSION", SSL_OP_NO_COMPRESSION},
}};

struct Settings {
    std::mutex mutex;
    uint64_t options = SSL_OP_ALL | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
    std::string ciphers;
};

Settings& settings()
{
    static Settings instance;
    return instance;
}

} // namespace

uint64_t OpenSSL::getSslContextOptions()
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().options;
}

void OpenSSL::setSslContextOptions(uint64_t options)
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().options = options;
}

std::string OpenSSL::getCipherList()
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    return settings().ciphers;
}

void OpenSSL::setCipherList(std::string const& ciphers)
{
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().ciphers = ciphers;
}

uint64_t OpenSSL::parseSslContextOptions(std::string const& names)
{
    uint64_t options = 0;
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
