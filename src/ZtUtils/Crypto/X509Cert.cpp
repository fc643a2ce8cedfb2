#include "ZtUtils/Crypto/X509Cert.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <openssl/x509.h>

#include <utility>

namespace zt::openssl {

namespace {

X509* copyOf(X509 const* cert)
{
    X509* copy = cert ? X509_dup(const_cast<X509*>(cert)) : nullptr;
    if (!copy)
        ThrowException(Exception(fi18n("error copying OpenSSL certificate"), "OpenSSL", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    return copy;
}

} // namespace

X509Cert::X509Cert(X509 const* cert) : _cert(copyOf(cert)) {}

X509Cert::~X509Cert()
{
    X509_free(_cert);
}

X509Cert::X509Cert(X509Cert const& other) : _cert(copyOf(other._cert)) {}

X509Cert& X509Cert::operator=(X509Cert const& other)
{
    if (this != &other) {
        X509* copy = copyOf(other._cert);
        X509_free(_cert);
        _cert = copy;
    }
    return *this;
}

unsigned long X509Cert::getSubjectNameHash() const
{
    return X509_subject_name_hash(_cert);
}

std::string X509Cert::getSubjectName() const
{
    char buffer[512];
    char const* text = X509_NAME_oneline(X509_get_subject_name(_cert), buffer, sizeof(buffer));
    return text ? std::string(text) : std::string();
}

} // namespace zt::openssl
