#pragma once

// The process-wide OpenSSL state of the service: the providers loaded at start-up (and whether FIPS
// mode is in force), random bytes, the pending error text, the TLS context options and cipher list
// every TLS context takes, and the service's own certificate and key file.

#include <boost/exception/error_info.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

namespace zt {

// The OpenSSL error text attached to OpenSSL-related exceptions.
using ssl_error_tag = boost::error_info<struct ssl_error_tag_, std::string>;

// Throws zt::Exception (empty module, code 1) with the calling thread's OpenSSL error text, the
// failed OpenSSL function and, when not empty, the file's path attached.
[[noreturn]] void ThrowSslError(std::string const& message, char const* sslFunction, char const* function, int line,
                                std::string const& path = {});

// Every error pending in the calling thread's OpenSSL queue, oldest first, each followed by a
// blank; empties the queue.
std::string GetSSLErrorString();

class OpenSSL {
public:
    // Loads the legacy, default and base providers from modulesPath (OpenSSL's own modules directory
    // when empty), and first the FIPS provider when fips is set. A missing legacy, default or base
    // provider is logged and skipped. With fips set, a FIPS provider that cannot be loaded, or
    // properties that cannot be set, fail start-up (zt::Exception, module "OpenSSL", code 1):
    // going on would make every later digest and TLS fetch fail instead.
    static void loadProviders(bool fips, std::string const& modulesPath = {});
    static void unloadProviders();
    static bool isFIPSEnabled();
    // FIPS mode is decided by loadProviders alone.
    static void enableFIPSMode(bool) {}
    // OpenSSL's own modules directory.
    static std::string defaultModulesPath();

    // Seeds OpenSSL's generator from process figures and /dev/urandom until it reports itself
    // seeded; std::runtime_error "unable to read /dev/urandom" when that yields nothing.
    static void rand();
    // Fills count bytes; zt::Exception "error reading random bytes" (code 1) when OpenSSL cannot.
    static void rand_bytes(unsigned char* buffer, std::size_t count);

    // Options (SSL_OP_* bits) that every context takes.
    static std::uint64_t getSslContextOptions();
    static void setSslContextOptions(std::uint64_t options);
    // OpenSSL cipher list text; empty means the library's default.
    static std::string getCipherList();
    static void setCipherList(std::string const& list);
    // The options named in a comma-separated list ("ssl.context.options"), each by its short or its
    // SSL_OP_ name (see the table in the source). Blanks around a name are ignored; a name that is
    // not in the table is an ArgumentError, since ignoring it would leave a protocol enabled that the
    // operator meant to switch off.
    static std::uint64_t parseSslContextOptions(std::string const& names);

    // A new RSA key of that size and exponent and a self-signed certificate for it (C=US,
    // CN=Kestrovane-<host>, serial 0, 7300 days, SHA-256), written as PEM certificate then key to
    // path, readable and writable by the owner only. The file is replaced as a whole.
    void generateRSAFile(std::string const& path, int bits, unsigned long exponent) const;

    // The PEM blocks of a text, each from "-----BEGIN" through the dashes that close its END line.
    static std::vector<std::string> splitPem(std::string_view text);
    // The same for a file of at most 1 MiB (zt::LogicError, module "OpenSSL::splitPem", when larger).
    static std::vector<std::string> splitPemFile(std::string const& path);
    // The whole text of a regular file of at most 1 MiB, opened without blocking (a named pipe or
    // device in its place is an IoError, never a hang).
    static std::string readPemFile(std::string const& path);
};

// "sha-1:" and the SHA-1 of the certificate's DER bytes as colon-separated upper-case hex pairs;
// "unknown" when it cannot be encoded.
std::string X509GetFingerprint(X509* cert);

// Gives the context the 2048-bit group with 256-bit subgroup of RFC 5114 as its DH group.
void SSLContextUseRFC5114(SSL_CTX* context);

} // namespace zt
