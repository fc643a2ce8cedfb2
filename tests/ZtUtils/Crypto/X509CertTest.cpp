// The owned certificate copy used by peer verification.

#include "ZtUtils/Crypto/X509Cert.h"

#include "support/ExpectError.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <memory>

namespace zt::openssl {
namespace {

// A self-signed certificate with that common name.
std::unique_ptr<X509, decltype(&X509_free)> certificateNamed(char const* commonName)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    return cert;
}

TEST(X509Cert, KeepsItsOwnCopy)
{
    auto original = certificateNamed("syslog peer");
    unsigned long const hash = X509_subject_name_hash(original.get());
    X509Cert const kept(original.get());
    original.reset(); // the lender's certificate goes away; the copy stays usable
    EXPECT_EQ(kept.getSubjectNameHash(), hash);
    EXPECT_EQ(kept.getSubjectName().toString(), "CN = syslog peer");
    X509Cert copy = kept;
    EXPECT_NE(copy.get(), kept.get());
    auto other = certificateNamed("other");
    copy = X509Cert(other.get());
    EXPECT_EQ(copy.getSubjectNameHash(), X509_subject_name_hash(other.get()));
    EXPECT_EQ(kept.getSubjectNameHash(), hash);
}

TEST(X509Cert, NoCertificateIsAnError)
{
    test::expectError([] { X509Cert cert(nullptr); }, "error copying OpenSSL certificate", "", 1);
}

} // namespace
} // namespace zt::openssl
