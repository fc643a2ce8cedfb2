#include "ZtUtils/Crypto/OpenSSL.h"

#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

namespace zt {
namespace {

TEST(OpenSSLSettings, ContextOptionNames)
{
    struct Case {
        char const* names;
        uint64_t options;
    } const cases[] = {
        {"", 0},
        {"SSL_OP_NO_SSLv2,SSL_OP_NO_SSLv3,SSL_OP_NO_TLSv1,SSL_OP_NO_TLSv1_1",
         SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1},
        {"SSL_OP_NO_TLSv1_2, SSL_OP_NO_COMPRESSION", SSL_OP_NO_TLSv1_2 | SSL_OP_NO_COMPRESSION},
        {"SSL_OP_NO_SSLv3,,SSL_OP_NO_SSLv3", SSL_OP_NO_SSLv3}, // empty entries and repeats are harmless
    };
    for (Case const& c : cases) {
        EXPECT_EQ(OpenSSL::parseSslContextOptions(c.names), c.options) << c.names;
    }
    // Only the names of the setting's list: a TLS 1.3 option is refused.
    for (char const* bad : {"SSL_OP_NO_TLSv1_3", "ssl_op_no_sslv3", "SSL_OP_NO_SSLv3;SSL_OP_NO_TLSv1"}) {
        EXPECT_THROW(OpenSSL::parseSslContextOptions(bad), ArgumentError) << bad;
    }
}

TEST(OpenSSLSettings, OldProtocolsAndCompressionStayOffWhateverIsSet)
{
    uint64_t const initial = OpenSSL::getSslContextOptions();
    uint64_t const always = SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION;
    EXPECT_EQ(initial & always, always);
    OpenSSL::setSslContextOptions(SSL_OP_NO_TLSv1);
    OpenSSL::setCipherList("HIGH:!aNULL");
    EXPECT_EQ(OpenSSL::getSslContextOptions(), always | SSL_OP_NO_TLSv1);
    EXPECT_EQ(OpenSSL::getCipherList(), "HIGH:!aNULL");
    OpenSSL::setSslContextOptions(initial);
    OpenSSL::setCipherList("");
}

} // namespace
} // namespace zt
