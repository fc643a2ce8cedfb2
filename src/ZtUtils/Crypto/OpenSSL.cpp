#include "ZtUtils/Crypto/OpenSSL.h"
#include "ZtUtils/ReplaceFile.h"

#include "ZtCore/ClockCycles.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Finally.h"
#include "ZtCore/Log.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Crypto/Random.h"
#include "ZtUtils/Crypto/X509Cert.h"
#include "ZtUtils/SystemUtils.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include <boost/algorithm/string/trim.hpp>
#include <boost/exception/info.hpp>
#include <boost/exception/errinfo_api_function.hpp>
#include <boost/exception/errinfo_file_name.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace zt {

namespace {

constexpr char const* OPENSSL_MODULE = "OpenSSL";

std::atomic<std::uint64_t> g_options{SSL_OP_ALL | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION};
std::mutex g_cipherMutex;
std::string g_cipherList;

// The provider slots, loaded at start-up and unloaded at shutdown while no other thread uses OpenSSL.
struct OpensslProviders {
    enum Slot { Legacy, Fips, Default, Base, Count };
    static constexpr std::array<char const*, Count> NAMES{"legacy", "fips", "default", "base"};
    std::array<OSSL_PROVIDER*, Count> handles{};

    bool load(Slot slot)
    {
        handles[slot] = OSSL_PROVIDER_load(nullptr, NAMES[slot]);
        if (handles[slot]) {
            Log::log(LogLevel::Info, OPENSSL_MODULE, std::string("Loaded ") + NAMES[slot] + " provider.");
            return true;
        }
        Log::log(LogLevel::Warning, OPENSSL_MODULE, std::string(NAMES[slot]) + " provider not found. " + GetSSLErrorString());
        return false;
    }
};

OpensslProviders g_providers;

struct OptionName {
    char const* name;
    char const* alternative;
    std::uint64_t bits;
};

constexpr std::array<OptionName, 8> OPTION_NAMES{{
    {"default_workarounds", "SSL_OP_ALL", SSL_OP_ALL},
    {"single_dh_use", "SSL_OP_SINGLE_DH_USE", SSL_OP_SINGLE_DH_USE},
    {"no_sslv2", "SSL_OP_NO_SSLv2", SSL_OP_NO_SSLv2},
    {"no_sslv3", "SSL_OP_NO_SSLv3", SSL_OP_NO_SSLv3},
    {"no_tlsv1", "SSL_OP_NO_TLSv1", SSL_OP_NO_TLSv1},
    {"no_tlsv1_1", "SSL_OP_NO_TLSv1_1", SSL_OP_NO_TLSv1_1},
    {"no_tlsv1_2", "SSL_OP_NO_TLSv1_2", SSL_OP_NO_TLSv1_2},
    {"no_compression", "SSL_OP_NO_COMPRESSION", SSL_OP_NO_COMPRESSION},
}};

constexpr std::size_t MAX_PEM_FILE = 1048576;
constexpr long CERTIFICATE_SECONDS = 630720000; // 7300 days

template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using BigNum = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;

std::string commonName()
{
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) != 0)
        host[0] = 0;
    if (host[0])
        return std::string("Kestrovane-") + host;
    using SeedSource = auto_seeded<seed_seq_fe<8, std::uint32_t, 1>>;
    Random<std::mt19937, SeedSource> random{SeedSource()};
    return "Kestrovane-ztappliance-" + std::to_string(random.uniform<int>(1, 99999));
}

openssl::EVPPKey generateRsaKey(int bits, unsigned long exponent)
{
    PKeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    BigNum e(BN_new());
    EVP_PKEY* key = nullptr;
    if (!context || !e || BN_set_word(e.get(), exponent) != 1 || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), e.get()) <= 0 ||
        EVP_PKEY_generate(context.get(), &key) <= 0)
        ThrowSslError("error generating RSA key", "EVP_PKEY_generate", __PRETTY_FUNCTION__, __LINE__);
    return openssl::EVPPKey(key);
}

// Writes the bytes to a new owner-only file beside the path and renames it over the path, so that
// the key is never readable by others and a reader never sees half a file.
void writePrivateFile(std::string const& path, std::string const& bytes)
{
    if (auto const failure = replaceFileContents(path, bytes, S_IRUSR | S_IWUSR)) {
        char const* const text = std::string_view(failure.step) == "create" ? "Cannot create %1%" : "Cannot write %1%";
        ThrowException(OsError(fi18n(text, failure.path), OPENSSL_MODULE, failure.error), __PRETTY_FUNCTION__, __LINE__);
    }
}

} // namespace

void ThrowSslError(std::string const& message, char const* sslFunction, char const* function, int line,
                   std::string const& path)
{
    Exception error(message, "", 1);
    error << ssl_error_tag(GetSSLErrorString()) << boost::errinfo_api_function(sslFunction);
    if (!path.empty())
        error << boost::errinfo_file_name(path);
    ThrowException(error, function, line);
}

std::string GetSSLErrorString()
{
    std::string text;
    char buffer[512];
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        ERR_error_string_n(error, buffer, sizeof(buffer));
        text += buffer;
        text += ' ';
    }
    return text;
}

std::string OpenSSL::defaultModulesPath()
{
    char const* dir = OPENSSL_info(OPENSSL_INFO_MODULES_DIR);
    return dir ? dir : "";
}

void OpenSSL::loadProviders(bool fips, std::string const& modulesPath)
{
    std::string const path = modulesPath.empty() ? defaultModulesPath() : modulesPath;
    Log::log(LogLevel::Info, OPENSSL_MODULE, "Openssl provider path " + path);
    OSSL_PROVIDER_set_default_search_path(nullptr, path.c_str());
    if (fips) {
        Log::log(LogLevel::Info, OPENSSL_MODULE, "Loading FIPS provider...");
        if (!g_providers.load(OpensslProviders::Fips)) {
            Log::log(LogLevel::Warning, OPENSSL_MODULE, "Failed to enable FIPS mode.");
            ThrowException(Exception(fi18n("FIPS mode is configured but the FIPS provider cannot be loaded from %1%",
                                           path),
                                     OPENSSL_MODULE, 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        if (EVP_set_default_properties(nullptr, "fips=yes") != 1) {
            std::string const reason = GetSSLErrorString();
            Log::log(LogLevel::Warning, OPENSSL_MODULE, "Failed to set FIPS properties, " + reason);
            unloadProviders();
            ThrowException(Exception(fi18n("FIPS mode is configured but cannot be set: %1%", reason), OPENSSL_MODULE, 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        Log::log(LogLevel::Info, OPENSSL_MODULE, "FIPS mode enabled.");
    }
    g_providers.load(OpensslProviders::Legacy);
    g_providers.load(OpensslProviders::Default);
    g_providers.load(OpensslProviders::Base);
}

void OpenSSL::unloadProviders()
{
    for (auto slot : {OpensslProviders::Base, OpensslProviders::Default, OpensslProviders::Legacy,
                      OpensslProviders::Fips}) {
        if (OSSL_PROVIDER* handle = std::exchange(g_providers.handles[slot], nullptr)) {
            Log::log(LogLevel::Info, OPENSSL_MODULE,
                     std::string(" Unloading ") + OpensslProviders::NAMES[slot] + " provider.");
            OSSL_PROVIDER_unload(handle);
        }
    }
}

bool OpenSSL::isFIPSEnabled()
{
    return g_providers.handles[OpensslProviders::Fips] != nullptr;
}

void OpenSSL::rand()
{
    std::uint64_t figures[4] = {};
    getProcessMemory(figures[1], figures[0]);
    getSystemMemory(figures[2], figures[3]);
    for (std::uint64_t const& figure : figures)
        RAND_seed(&figure, sizeof(figure));
    std::uint64_t const tsc = ClockCycles::readTSC();
    RAND_add(&tsc, sizeof(tsc), 6.0);
    std::uint32_t const tick = getTickCount();
    RAND_add(&tick, sizeof(tick), 2.0);

    std::unique_ptr<FILE, int (*)(FILE*)> urandom(std::fopen("/dev/urandom", "r"), &std::fclose);
    do {
        unsigned char buffer[16];
        std::size_t const n = urandom ? std::fread(buffer, 1, sizeof(buffer), urandom.get()) : 0;
        if (n == 0)
            throw std::runtime_error("unable to read /dev/urandom");
        RAND_seed(buffer, static_cast<int>(n));
    } while (RAND_status() != 1);
}

void OpenSSL::rand_bytes(unsigned char* buffer, std::size_t count)
{
    if (RAND_bytes(buffer, static_cast<int>(count)) != 1)
        ThrowSslError("error reading random bytes", "RAND_bytes", __PRETTY_FUNCTION__, __LINE__);
}

std::uint64_t OpenSSL::getSslContextOptions()
{
    return g_options.load();
}

void OpenSSL::setSslContextOptions(std::uint64_t options)
{
    // Old protocol versions and compression stay off whatever the service sets.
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
        if (name.empty())
            continue;
        bool known = false;
        for (OptionName const& row : OPTION_NAMES) {
            if (name == row.name || name == row.alternative) {
                options |= row.bits;
                known = true;
            }
        }
        if (!known)
            ThrowException(ArgumentError(fi18n("Unknown SSL context option %1%", name), "Utils", 1),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    return options;
}

void OpenSSL::generateRSAFile(std::string const& path, int bits, unsigned long exponent) const
{
    openssl::EVPPKey const key = generateRsaKey(bits, exponent);
    openssl::X509Cert cert;
    cert.setVersion(2);
    cert.getSerialNumber().set(0);
    cert.getNotBefore().gmtimeAdj(0);
    cert.getNotAfter().gmtimeAdj(CERTIFICATE_SECONDS);
    cert.setPublicKey(key);
    openssl::X509Name name = cert.getSubjectName();
    std::string const cn = commonName();
    name.addEntryByTxt("C", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("US"), -1, -1, 0);
    name.addEntryByTxt("CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(cn.c_str()), -1, -1, 0);
    cert.setIssuerName(name);
    cert.sign(key, EVP_sha256());

    openssl::AutoBIO bio = openssl::AutoBIO::memoryWriter();
    if (PEM_write_bio_X509(bio.get(), cert.get()) != 1)
        ThrowSslError("error serializing OpenSSL certificate", "PEM_write_bio_X509", __PRETTY_FUNCTION__, __LINE__);
    if (PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        ThrowSslError("error serializing private key", "PEM_write_bio_PrivateKey", __PRETTY_FUNCTION__, __LINE__);
    writePrivateFile(path, bio.contents());
}

std::vector<std::string> OpenSSL::splitPem(std::string_view text)
{
    std::vector<std::string> blocks;
    std::size_t position = 0;
    for (;;) {
        std::size_t const begin = text.find("-----BEGIN", position);
        if (begin == std::string_view::npos)
            break;
        std::size_t const end = text.find("-----END", begin);
        if (end == std::string_view::npos)
            break;
        std::size_t const close = text.find("-----", end + 1);
        if (close == std::string_view::npos)
            break;
        blocks.emplace_back(text.substr(begin, close + 5 - begin));
        position = close + 5;
    }
    return blocks;
}

std::string OpenSSL::readPemFile(std::string const& path)
{
    // Non-blocking open: a named pipe in the place of a PEM file must not hang the caller.
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        ThrowException(OsError(fi18n("Cannot open %1%", path), OPENSSL_MODULE, errno), __PRETTY_FUNCTION__, __LINE__);
    auto const closer = finally([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        ThrowException(IoError(fi18n("%1% is not a regular file", path), OPENSSL_MODULE, 1), __PRETTY_FUNCTION__, __LINE__);
    if (static_cast<std::uint64_t>(info.st_size) > MAX_PEM_FILE)
        ThrowException(LogicError(fi18n("PEM pathname %1% is too large to process at %2% bytes", path,
                                        static_cast<std::uint64_t>(info.st_size)),
                                  "OpenSSL::splitPem", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t const n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowException(OsError(fi18n("Cannot read %1%", path), OPENSSL_MODULE, errno), __PRETTY_FUNCTION__, __LINE__);
        if (n == 0 || text.size() + static_cast<std::size_t>(n) > MAX_PEM_FILE)
            break; // a file that grows while read is cut at the limit
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::vector<std::string> OpenSSL::splitPemFile(std::string const& path)
{
    return splitPem(readPemFile(path));
}

std::string X509GetFingerprint(X509* cert)
{
    unsigned char* der = nullptr;
    int const length = cert ? i2d_X509(cert, &der) : 0;
    if (length <= 0) {
        ERR_clear_error();
        return "unknown";
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    int const ok = EVP_Digest(der, static_cast<std::size_t>(length), digest, &digestLength, EVP_sha1(), nullptr);
    OPENSSL_free(der);
    if (ok != 1) {
        ERR_clear_error();
        return "unknown";
    }
    static char const HEX[] = "0123456789ABCDEF";
    std::string text = "sha-1:";
    for (unsigned int i = 0; i < digestLength; ++i) {
        if (i)
            text += ':';
        text += HEX[digest[i] >> 4];
        text += HEX[digest[i] & 15];
    }
    return text;
}

void SSLContextUseRFC5114(SSL_CTX* context)
{
    PKeyContext keyContext(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY* key = nullptr;
    if (!keyContext || EVP_PKEY_keygen_init(keyContext.get()) <= 0) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(openssl::GROUP_KEY, const_cast<char*>(openssl::GROUP_ALGORITHM), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_PKEY_CTX_set_params(keyContext.get(), params) <= 0 || EVP_PKEY_generate(keyContext.get(), &key) <= 0 ||
        !key) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    if (SSL_CTX_set0_tmp_dh_pkey(context, key) != 1) {
        Log::log(LogLevel::Failure, "Engine", "SSL Context did not accept RFC5114 DH parameters");
        EVP_PKEY_free(key);
    }
}

} // namespace zt
