#pragma once

// The process-wide TLS settings that every TLS context of the service takes: the context options
// and the cipher list, set once while the server sets TLS up and read by whoever builds a context.

#include <cstdint>
#include <string>

namespace zt {

class OpenSSL {
public:
    // Options (SSL_OP_* bits) that every context adds.
    static std::uint64_t getSslContextOptions();
    static void setSslContextOptions(std::uint64_t options);
    // OpenSSL cipher list text; empty means the library's default.
    static std::string getCipherList();
    static void setCipherList(std::string const& list);
};

} // namespace zt
