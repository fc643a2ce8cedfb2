#pragma once

// The process-wide TLS settings: the context options and cipher list that the engine's TLS
// set-up stores once and every TLS context of the process (REST, syslog receivers) reads.

#include <cstdint>
#include <string>

namespace zt {

class OpenSSL {
public:
    /// The options of the setting's default ("SSL_OP_NO_SSLv2,SSL_OP_NO_SSLv3,SSL_OP_NO_TLSv1,
    /// SSL_OP_NO_TLSv1_1") with SSL_OP_ALL, until the engine stores its own.
    static uint64_t getSslContextOptions();
    static void setSslContextOptions(uint64_t options);
    /// Empty: OpenSSL's default list.
    static std::string getCipherList();
    static void setCipherList(std::string const& ciphers);

    /// The options named in a comma-separated list of "SSL_OP_NO_SSLv2", "SSL_OP_NO_SSLv3",
    /// "SSL_OP_NO_TLSv1", "SSL_OP_NO_TLSv1_1", "SSL_OP_NO_TLSv1_2" and "SSL_OP_NO_COMPRESSION";
    /// any other name is an ArgumentError.
    static uint64_t parseSslContextOptions(std::string const& names);
};

} // namespace zt
