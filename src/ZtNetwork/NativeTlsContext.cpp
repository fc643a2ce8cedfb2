#include "ZtNetwork/NativeTlsContext.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Crypto/OpenSSL.h"
#include "ZtUtils/Crypto/X509Cert.h"

#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <filesystem>
#include <system_error>

namespace zt::net {

namespace {

constexpr char const* ENGINE_MODULE = "Engine";

// Every chain is accepted: the trust decision compares the peer's certificate with the trusted
// peer list after the handshake; a failed pre-verification is only worth a debug line.
int acceptEveryChain(int preverified, X509_STORE_CTX* store)
{
    if (!preverified) {
        X509* const cert = X509_STORE_CTX_get_current_cert(store);
        int const error = X509_STORE_CTX_get_error(store);
        std::string subject;
        try {
            subject = cert ? openssl::X509Name(X509_get_subject_name(cert)).toString() : std::string();
        } catch (std::exception const&) {
        }
        Log::log(LogLevel::Debug, "Network",
                 fi18n("Certification preverification failed for certificate %1% with subject name %2% due to error "
                       "%3%",
                       X509GetFingerprint(cert), subject, X509_verify_cert_error_string(error)));
    }
    return 1;
}

} // namespace

void createCertificateFile(std::string const& certFile)
{
    std::error_code error;
    if (std::filesystem::exists(certFile, error))
        return;
    OpenSSL::rand();
    Log::log(LogLevel::Debug, ENGINE_MODULE, "Generating signed certificate file " + certFile);
    OpenSSL().generateRSAFile(certFile, 2048, 65537);
}

TlsContextPtr makeNativeTlsContext(std::string const& certFile, std::string const& keyFile, std::string const& caDir)
{
    Log::log(LogLevel::Debug, ENGINE_MODULE, fi18n("Using certificate file %1%", certFile));
    Log::log(LogLevel::Debug, ENGINE_MODULE, fi18n("Using private key %1%", keyFile));
    TlsContextPtr context = makeServerTlsContext(certFile, keyFile);
    SSL_CTX* const native = context->native_handle();
    SSLContextUseRFC5114(native);
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, &acceptEveryChain);

    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(caDir, error);
    if (!fs::is_directory(caDir, error))
        return context;
    if (SSL_CTX_load_verify_dir(native, caDir.c_str()) != 1)
        ThrowSslError(fi18n("Error adding verify path %1%", caDir), "SSL_CTX_load_verify_dir", __PRETTY_FUNCTION__,
                      __LINE__, caDir);
    for (fs::directory_iterator entries(caDir, error), end; !error && entries != end; entries.increment(error)) {
        std::string const path = entries->path().string();
        if (fs::is_directory(entries->path(), error)) {
            Log::log(LogLevel::Failure, ENGINE_MODULE, fi18n("Path %1% is a directory", path));
            continue;
        }
        openssl::X509Cert const cert = openssl::X509Cert::fromPem(OpenSSL::readPemFile(path));
        if (SSL_CTX_add_client_CA(native, cert.get()) != 1)
            ThrowException(LogicError(fi18n("Error adding client CA %1%", path), ENGINE_MODULE, 0),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    if (error)
        ThrowException(IoError(fi18n("Cannot list %1%: %2%", caDir, error.message()), ENGINE_MODULE, error.value()),
                       __PRETTY_FUNCTION__, __LINE__);
    return context;
}

} // namespace zt::net
