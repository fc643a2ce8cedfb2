#pragma once

// Private keys for TLS decryption as the service keeps them: checked, then stored enciphered with
// the service's key lockbox, never in the clear.

#include <string>

namespace zt {

class File;

class SSLDecoderPipe {
public:
    /// Checks the private key (PEM text) and writes it enciphered to `path` (mode 0600). The
    /// lockbox key lives beside it and is made on first use.
    static void storeKeyEncrypted(std::string const& key, File const& path);
    /// The PEM text of a key stored by storeKeyEncrypted.
    static std::string loadKeyEncrypted(File const& path);
};

} // namespace zt
