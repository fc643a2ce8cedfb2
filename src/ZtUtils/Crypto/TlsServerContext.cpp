#include "ZtUtils/Crypto/TlsServerContext.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Crypto/OpenSSL.h"

#include <boost/asio/ssl/context.hpp>

namespace zt {

namespace {
constexpr char const* ENGINE_MODULE = "Engine";
}

TlsContextPtr makeServerTlsContext(std::string const& certFile, std::string const& keyFile)
{
    namespace ssl = boost::asio::ssl;
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(OpenSSL::getSslContextOptions());
    try {
        context->use_certificate_chain_file(certFile);
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, ENGINE_MODULE, fi18n("There was an error loading the certificate file %1%", certFile));
        ThrowException(IoError(e.what(), ENGINE_MODULE, 1), __PRETTY_FUNCTION__, __LINE__);
    }
    try {
        context->use_private_key_file(keyFile, ssl::context::pem);
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, ENGINE_MODULE, fi18n("There was an error loading the private key file %1%", keyFile));
        ThrowException(IoError(e.what(), ENGINE_MODULE, 1), __PRETTY_FUNCTION__, __LINE__);
    }
    std::string const ciphers = OpenSSL::getCipherList();
    if (!ciphers.empty() && SSL_CTX_set_cipher_list(context->native_handle(), ciphers.c_str()) != 1)
        Log::log(LogLevel::Failure, ENGINE_MODULE, fi18n("Failed to set SSL cipher list to %1%", ciphers));
    return context;
}

} // namespace zt
