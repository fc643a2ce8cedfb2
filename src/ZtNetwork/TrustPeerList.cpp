#include "ZtNetwork/TrustPeerList.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Crypto/OpenSSL.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <system_error>

namespace zt {

X509Ptr readTrustedCertificate(std::string const& path)
{
    std::string text;
    try {
        text = OpenSSL::readPemFile(path);
    } catch (Exception const& e) {
        ThrowSslError(fi18n("error loading trusted certificate file") + ": " + e.message(), "BIO_new_file",
                      __PRETTY_FUNCTION__, __LINE__, path);
    }
    openssl::AutoBIO bio = openssl::AutoBIO::memoryReader(text);
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!cert)
        ThrowSslError(fi18n("error parsing certificate file"), "PEM_read_bio_X509", __PRETTY_FUNCTION__, __LINE__,
                      path);
    X509Ptr copy(cert);
    X509_free(cert);
    return copy;
}

bool isTrustedPeer(TrustPeerListPtr const& list, X509 const* peer)
{
    if (!list || !peer)
        return false;
    for (X509Ptr const& cert : *list) {
        if (X509_cmp(cert.get(), peer) == 0)
            return true;
    }
    return false;
}

void AtomicTrustPeerList::initFromDirectory(std::string const& directory, bool skipUnreadable)
{
    namespace fs = std::filesystem;
    auto list = std::make_shared<TrustPeerList>();
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    if (error)
        ThrowException(IoError(fi18n("Cannot list the trusted peer directory %1%: %2%", directory, error.message()),
                               "Network", error.value()),
                       __PRETTY_FUNCTION__, __LINE__);
    for (fs::directory_iterator const end; entries != end; entries.increment(error)) {
        if (error)
            ThrowException(IoError(fi18n("Cannot list the trusted peer directory %1%: %2%", directory,
                                         error.message()),
                                   "Network", error.value()),
                           __PRETTY_FUNCTION__, __LINE__);
        fs::path const path = entries->path();
        fs::file_status const status = fs::status(path, error); // follows links
        if (fs::is_directory(status))
            continue;
        if (!fs::is_regular_file(status)) {
            Log::log(LogLevel::Warning, "Network",
                     fi18n("Skipping %1% in the trusted peer directory: not a regular file", path.string()));
            error.clear();
            continue;
        }
        if (!skipUnreadable) {
            list->push_back(readTrustedCertificate(path.string()));
            continue;
        }
        try {
            list->push_back(readTrustedCertificate(path.string()));
        } catch (Exception const& e) {
            Log::log(LogLevel::Warning, "Network",
                     fi18n("Skipping %1% in the trusted peer directory: %2%", path.string(), e.what()));
        }
    }
    TrustPeerListPtr fresh = std::move(list);
    {
        std::lock_guard lock(_mutex);
        _list.swap(fresh);
    }
    // the old list goes when its last reader lets it go, outside the lock
}

TrustPeerListPtr AtomicTrustPeerList::get() const
{
    std::lock_guard lock(_mutex);
    return _list;
}

} // namespace zt
