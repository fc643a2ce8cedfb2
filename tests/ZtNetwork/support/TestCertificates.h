#pragma once

// Self-signed certificates made in the test, for trust and TLS cases.

#include "ZtUtils/Crypto/X509Cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace zt::test {

struct TestCertificate {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;

    std::string certPem() const { return openssl::X509Cert(cert.get()).toPEM(); }
    std::string keyPem() const
    {
        openssl::AutoBIO bio = openssl::AutoBIO::memoryWriter();
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        return bio.contents();
    }
};

// A P-256 key and a certificate for it with that common name, signed by the issuer's key (itself
// when no issuer is given).
inline TestCertificate makeCertificate(char const* commonName, TestCertificate const* issuer = nullptr)
{
    TestCertificate made;
    made.key.reset(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    made.cert.reset(X509_new(), &X509_free);
    X509* cert = made.cert.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
    X509_set_pubkey(cert, made.key.get());
    X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
    return made;
}

} // namespace zt::test
