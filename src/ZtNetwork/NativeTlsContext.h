#pragma once

// The TLS server set-up of the native protocol, in its least form: the service certificate made on
// first start, and the server context with the RFC 5114 DH group, a client certificate requested
// but not required, and the trusted CA directory as verify path and client CA list. Whether a peer
// is trusted is decided after the handshake against the trusted peer list.

#include "ZtUtils/Crypto/TlsServerContext.h"

#include <string>

namespace zt::net {

// Writes a new self-signed certificate and key (RSA 2048) to the file when it does not exist.
void createCertificateFile(std::string const& certFile);

// The native protocol's server context. caDir is created when missing; a sub-directory in it is
// logged and skipped, a file that is not a certificate fails the set-up.
TlsContextPtr makeNativeTlsContext(std::string const& certFile, std::string const& keyFile, std::string const& caDir);

} // namespace zt::net
