#pragma once

// An owned copy of an OpenSSL certificate, for code that must keep a certificate beyond the
// callback that lent it (peer verification).

#include <string>

typedef struct x509_st X509;

namespace zt::openssl {

class X509Cert {
public:
    // Copies the certificate; throws zt::Exception "error copying OpenSSL certificate" when the
    // copy cannot be made (a null certificate included).
    explicit X509Cert(X509 const* cert);
    ~X509Cert();
    X509Cert(X509Cert const& other);
    X509Cert& operator=(X509Cert const& other);

    // OpenSSL's hash of the subject name (the value c_rehash names files by).
    unsigned long getSubjectNameHash() const;
    // The subject name in OpenSSL's one-line form.
    std::string getSubjectName() const;
    X509* get() const { return _cert; }

private:
    X509* _cert = nullptr;
};

} // namespace zt::openssl
