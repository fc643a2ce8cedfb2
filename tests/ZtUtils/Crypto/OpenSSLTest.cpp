#include "ZtUtils/Crypto/OpenSSL.h"

#include "ZtCore/Exception.h"
#include "ZtUtils/Crypto/X509Cert.h"

#include "../../support/LogCapture.h"
#include "support/ExpectError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception/errinfo_api_function.hpp>
#include <boost/exception/errinfo_file_name.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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
        // the short names, with their bit numbers
        {"no_sslv3,no_tlsv1", (1ULL << 25) | (1ULL << 26)},
        {"no_tlsv1_1", 1ULL << 28},
        {"no_tlsv1_2", 1ULL << 27},
        {"no_compression", 1ULL << 17},
        {"default_workarounds", (1ULL << 4) | (1ULL << 6) | (1ULL << 11) | (1ULL << 31)},
        {"SSL_OP_ALL", SSL_OP_ALL},
        {"single_dh_use,no_sslv2", 0},
        // a blank after the comma still names the option: it must not silently stay enabled
        {"no_sslv3, no_tlsv1", (1ULL << 25) | (1ULL << 26)},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(OpenSSL::parseSslContextOptions(c.names), c.options) << c.names;
    }
    // A name that is not known (misspelt, wrong case, TLS 1.3) is refused rather than ignored.
    for (char const* bad : {"SSL_OP_NO_TLSv1_3", "ssl_op_no_sslv3", "NO_SSLV3", "SSL_OP_NO_SSLv3;SSL_OP_NO_TLSv1"}) {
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

TEST(OpenSSLErrors, ErrorTextDrainsTheQueue)
{
    ERR_clear_error();
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
    ERR_raise(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE);
    std::string const text = GetSSLErrorString();
    ASSERT_EQ(text.back(), ' ');
    std::size_t const first = text.find("error:0A00010F");
    std::size_t const second = text.find("cert already in hash table");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second); // oldest first
    EXPECT_EQ(GetSSLErrorString(), "");
}

TEST(OpenSSLPem, SplitsBlocks)
{
    std::string const cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
    std::string const key = "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----";
    struct Case {
        std::string text;
        std::vector<std::string> blocks;
    } const cases[] = {
        {cert + "\n" + key + "\n", {cert, key}},
        {"leading text\n" + cert + "\ntrailing\n", {cert}}, // text outside blocks is ignored
        {"-----BEGIN CERTIFICATE-----\nMIIB\n", {}},        // no END line: no block
        {cert + "\n-----BEGIN PRIVATE KEY-----\nMIIE", {cert}},
        {"", {}},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(OpenSSL::splitPem(c.text), c.blocks) << c.text;
    }
}

TEST(OpenSSLPem, FileSizeLimitAndSpecialFiles)
{
    test::TempDir dir;
    std::string const block = "-----BEGIN X-----\nAA\n-----END X-----";
    std::string exact = block + "\n";
    exact.resize(1048576, '\n');
    test::writeFile(dir.file("exact.pem"), exact);
    EXPECT_EQ(OpenSSL::splitPemFile(dir.file("exact.pem")), std::vector<std::string>{block});
    test::writeFile(dir.file("over.pem"), exact + "\n");
    test::expectError([&] { OpenSSL::splitPemFile(dir.file("over.pem")); },
                      "PEM pathname " + dir.file("over.pem") + " is too large to process at 1048577 bytes",
                      "OpenSSL::splitPem", 0);
    // A named pipe in place of a key file is refused at once instead of blocking the reader.
    ASSERT_EQ(::mkfifo(dir.file("pipe.pem").c_str(), 0600), 0);
    EXPECT_THROW(OpenSSL::splitPemFile(dir.file("pipe.pem")), Exception);
    EXPECT_THROW(OpenSSL::splitPemFile(dir.file("missing.pem")), Exception);
}

TEST(OpenSSLCertificate, GeneratedFileChecksOutWithTheOpensslTool)
{
    if (::access("/usr/bin/openssl", X_OK) != 0)
        GTEST_SKIP() << "openssl is not installed (package openssl)";
    test::TempDir dir;
    std::string const path = dir.file("svc_cert.pem");
    test::writeFile(path, "old contents"); // replaced as a whole, and no longer world-readable
    ::chmod(path.c_str(), 0644);
    OpenSSL::rand();
    OpenSSL().generateRSAFile(path, 2048, 65537);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    std::string const name = std::string("C = US, CN = Kestrovane-") + host;
    std::string const shown = test::runCommand("openssl x509 -in '" + path +
                                               "' -noout -subject -issuer -serial -fingerprint -sha1 -nameopt oneline");
    openssl::X509Cert const cert = openssl::X509Cert::fromFile(path);
    std::string const fingerprint = X509GetFingerprint(cert.get());
    ASSERT_EQ(fingerprint.rfind("sha-1:", 0), 0u);
    EXPECT_EQ(fingerprint.size(), 6u + 59u);
    EXPECT_EQ(shown, "subject=" + name + "\nissuer=" + name + "\nserial=00\nsha1 Fingerprint=" + fingerprint.substr(6) +
                         "\n");
    EXPECT_EQ(cert.getSubjectName().toString(), name);

    // Valid for 7300 days from now: not expiring a minute before, expiring a minute after.
    long const days7300 = 7300L * 86400L;
    EXPECT_NE(test::runCommand("openssl x509 -in '" + path + "' -noout -checkend " + std::to_string(days7300 - 60) +
                               " ; true")
                  .find("will not expire"),
              std::string::npos);
    EXPECT_NE(test::runCommand("openssl x509 -in '" + path + "' -noout -checkend " + std::to_string(days7300 + 60) +
                               " ; true")
                  .find("will expire"),
              std::string::npos);
    EXPECT_NE(test::runCommand("openssl pkey -in '" + path + "' -check -noout 2>&1").find("Key is valid"),
              std::string::npos);

    // One certificate block, then one private key block; the key loads from the same file.
    std::vector<std::string> const blocks = OpenSSL::splitPemFile(path);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_EQ(blocks[1].rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    openssl::EVPPKey const key = openssl::EVPPKey::fromFile(path);
    EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
}

TEST(OpenSSLCertificate, ErrorsNameTheirCause)
{
    test::TempDir dir;
    std::string const certOnly = dir.file("cert-only.pem");
    test::writeFile(certOnly, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    test::expectError([&] { openssl::EVPPKey::fromFile(certOnly); }, "Failed to find private key in: " + certOnly,
                      "EVPPKey", 126);
    try {
        openssl::X509Cert::fromFile(dir.file("missing.pem"));
        FAIL();
    } catch (Exception const& e) {
        EXPECT_EQ(e.message(), "error loading certificate file");
        EXPECT_EQ(e.module(), "");
        ASSERT_NE(boost::get_error_info<boost::errinfo_api_function>(e), nullptr);
        EXPECT_STREQ(*boost::get_error_info<boost::errinfo_api_function>(e), "PEM_read_X509");
        ASSERT_NE(boost::get_error_info<boost::errinfo_file_name>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<boost::errinfo_file_name>(e), dir.file("missing.pem"));
        EXPECT_NE(boost::get_error_info<ssl_error_tag>(e), nullptr);
    }
    test::expectError([] { openssl::X509Cert::fromPem("not a certificate"); }, "error reading certificate data", "");
    test::expectError([] { openssl::EVPPKey::load("-----BEGIN PRIVATE KEY-----\n!!\n-----END PRIVATE KEY-----"); },
                      "error reading private key PEM", "");
    test::expectError([] { openssl::X509Name(nullptr); }, "error assigning X509 name value", "");
    EXPECT_EQ(X509GetFingerprint(nullptr), "unknown");
}

TEST(OpenSSLDiffieHellman, HandshakeUsesTheRfc5114Group)
{
    test::TempDir dir;
    std::string const path = dir.file("server.pem");
    OpenSSL().generateRSAFile(path, 2048, 65537);
    SSL_CTX* server = SSL_CTX_new(TLS_server_method());
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    ASSERT_TRUE(server && client);
    ASSERT_EQ(SSL_CTX_use_certificate_file(server, path.c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(server, path.c_str(), SSL_FILETYPE_PEM), 1);
    SSLContextUseRFC5114(server);
    SSL_CTX_set_max_proto_version(client, TLS1_2_VERSION);
    ASSERT_EQ(SSL_CTX_set_cipher_list(client, "DHE-RSA-AES256-GCM-SHA384"), 1);

    SSL* s = SSL_new(server);
    SSL* c = SSL_new(client);
    BIO* serverEnd = nullptr;
    BIO* clientEnd = nullptr;
    ASSERT_EQ(BIO_new_bio_pair(&serverEnd, 0, &clientEnd, 0), 1);
    SSL_set_bio(s, serverEnd, serverEnd);
    SSL_set_bio(c, clientEnd, clientEnd);
    SSL_set_accept_state(s);
    SSL_set_connect_state(c);
    bool serverDone = false;
    bool clientDone = false;
    for (int round = 0; round < 20 && !(serverDone && clientDone); ++round) {
        clientDone = clientDone || SSL_do_handshake(c) == 1;
        serverDone = serverDone || SSL_do_handshake(s) == 1;
    }
    ASSERT_TRUE(serverDone && clientDone) << GetSSLErrorString();
    EVP_PKEY* temp = nullptr;
    ASSERT_EQ(SSL_get_peer_tmp_key(c, &temp), 1);
    EXPECT_EQ(EVP_PKEY_get_base_id(temp), EVP_PKEY_DH);
    EXPECT_EQ(EVP_PKEY_get_bits(temp), 2048);
    EVP_PKEY_free(temp);
    SSL_free(c);
    SSL_free(s);
    SSL_CTX_free(client);
    SSL_CTX_free(server);
}

// Provider loading changes the process's OpenSSL state for good: each case runs in a child.
TEST(OpenSSLProvidersDeathTest, LoadingLogsAndFipsWithoutProviderFailsStartUp)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::LogCapture log;
            OpenSSL::loadProviders(false);
            bool ok = !OpenSSL::isFIPSEnabled() &&
                      !log.find("Openssl provider path " + OpenSSL::defaultModulesPath()).empty() &&
                      !log.find("Loaded legacy provider.").empty() && !log.find("Loaded default provider.").empty() &&
                      !log.find("Loaded base provider.").empty();
            OpenSSL::unloadProviders();
            ok = ok && log.find(" Unloading fips").empty() && !log.find(" Unloading base provider.").empty();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // No FIPS provider on this machine (or in an empty modules folder): start-up stops with a reason
    // instead of going on with every algorithm fetch failing later.
    test::TempDir empty;
    std::string const path = empty.path().string();
    EXPECT_EXIT(
        {
            test::LogCapture log;
            bool thrown = false;
            try {
                OpenSSL::loadProviders(true, path);
            } catch (Exception const& e) {
                thrown = e.module() == "OpenSSL" && std::string(e.what()).find("FIPS") != std::string::npos;
            }
            bool const ok = thrown && !OpenSSL::isFIPSEnabled() && !log.find("Loading FIPS provider...").empty() &&
                            !log.find("fips provider not found. ").empty() &&
                            !log.find("Failed to enable FIPS mode.").empty() && log.find("FIPS mode enabled.").empty();
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(OpenSSLRandom, BytesDiffer)
{
    OpenSSL::rand();
    unsigned char a[32] = {};
    unsigned char b[32] = {};
    OpenSSL::rand_bytes(a, sizeof(a));
    OpenSSL::rand_bytes(b, sizeof(b));
    EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof(a)), std::string(reinterpret_cast<char*>(b), sizeof(b)));
}

} // namespace
} // namespace zt
