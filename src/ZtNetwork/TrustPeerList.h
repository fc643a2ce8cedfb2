#pragma once

// The certificates of the peers whose TLS connections the service trusts, read from a directory of
// PEM files. A reload builds a new list and swaps it in whole; a connection keeps the list it was
// given when accepted.

#include "ZtUtils/Crypto/X509Cert.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt {

// Owns one certificate; copies duplicate it.
using X509Ptr = openssl::X509Cert;
using TrustPeerList = std::vector<X509Ptr>;
using TrustPeerListPtr = std::shared_ptr<TrustPeerList const>;

// The first PEM certificate of a regular file (or a link to one); zt::Exception "error loading
// trusted certificate file" when it cannot be read, "error parsing certificate file" when it holds
// no certificate (code 1, path and OpenSSL error text attached). Never blocks on a special file.
X509Ptr readTrustedCertificate(std::string const& path);

// Whether the peer's certificate equals one of the list's; no list or no certificate trusts nobody.
bool isTrustedPeer(TrustPeerListPtr const& list, X509 const* peer);

class AtomicTrustPeerList {
public:
    // Reads every regular file of the directory (not recursively) and installs the new list. Entries
    // that are neither regular files nor links to them are skipped with a warning; a directory that
    // cannot be listed fails the reload and keeps the list in force; so does a file that is not a
    // certificate, unless skipUnreadable is set, when it is logged and the others are loaded.
    void initFromDirectory(std::string const& directory, bool skipUnreadable = false);
    // The current list; empty until the first successful load.
    TrustPeerListPtr get() const;

private:
    mutable std::mutex _mutex;
    TrustPeerListPtr _list;
};

} // namespace zt
