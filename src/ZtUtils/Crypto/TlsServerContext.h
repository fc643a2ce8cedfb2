#pragma once

// The TLS server context every listener of the service starts from: the process-wide options and
// cipher list, the certificate chain and the private key.

#include <memory>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace zt {

using TlsContextPtr = std::shared_ptr<boost::asio::ssl::context>;

// A context of the general-purpose TLS server method with the process-wide options, the certificate
// chain and the private key loaded and the process-wide cipher list set. A certificate or key that
// cannot be loaded is logged ("There was an error loading the certificate file %1%", "... the
// private key file %1%", module "Engine") and raised as zt::IoError; a cipher list OpenSSL rejects
// is logged and the context keeps OpenSSL's default.
TlsContextPtr makeServerTlsContext(std::string const& certFile, std::string const& keyFile);

} // namespace zt
