#pragma once

// Thin owning and non-owning wrappers around OpenSSL certificates, keys, names, integers, times and
// BIOs. Failures throw zt::Exception (empty module, code 1) with the OpenSSL error text and the
// failed function attached (see ThrowSslError).

#include <iosfwd>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct X509_name_st X509_NAME;
typedef struct asn1_string_st ASN1_INTEGER;
typedef struct asn1_string_st ASN1_TIME;
typedef struct bio_st BIO;
typedef struct evp_md_st EVP_MD;

namespace zt::openssl {

// The OpenSSL parameter name and value that select the RFC 5114 2048-bit group with 256-bit subgroup.
inline constexpr char const* GROUP_KEY = "group";
inline constexpr char const* GROUP_ALGORITHM = "dh_2048_256";

// A non-owning view of a name inside a certificate.
class X509Name {
public:
    // "error assigning X509 name value" for a null name.
    explicit X509Name(X509_NAME* name);
    void addEntryByTxt(char const* field, int type, unsigned char const* bytes, int length, int position, int set);
    // OpenSSL's one-line form ("C = US, CN = name").
    std::string toString() const;
    X509_NAME* get() const { return _name; }

private:
    X509_NAME* _name;
};

std::ostream& operator<<(std::ostream& out, X509Name const& name);

// A non-owning view of an integer inside a certificate.
class ASN1Integer {
public:
    explicit ASN1Integer(ASN1_INTEGER* value);
    void set(long value);
    ASN1_INTEGER* get() const { return _value; }

private:
    ASN1_INTEGER* _value;
};

// A non-owning view of a time inside a certificate.
class ASN1Time {
public:
    explicit ASN1Time(ASN1_TIME* value);
    // Now plus that many seconds.
    void gmtimeAdj(long seconds);
    ASN1_TIME* get() const { return _value; }

private:
    ASN1_TIME* _value;
};

// An owned private or public key.
class EVPPKey {
public:
    // Takes ownership.
    explicit EVPPKey(EVP_PKEY* key) : _key(key) {}
    ~EVPPKey();
    EVPPKey(EVPPKey const&) = delete;
    EVPPKey& operator=(EVPPKey const&) = delete;
    EVPPKey(EVPPKey&& other) noexcept : _key(other._key) { other._key = nullptr; }

    // The first PEM block of the file that holds a private key; zt::LogicError "Failed to find
    // private key in: %1%" (module "EVPPKey", code 126) when none does.
    static EVPPKey fromFile(std::string const& path);
    // A PEM private key without pass phrase.
    static EVPPKey load(std::string const& pem);
    EVP_PKEY* get() const { return _key; }

private:
    EVP_PKEY* _key;
};

// An owned certificate; copies duplicate it.
class X509Cert {
public:
    // A new empty certificate.
    X509Cert();
    // Copies the certificate; "error copying OpenSSL certificate" when it cannot (null included).
    explicit X509Cert(X509 const* cert);
    ~X509Cert();
    X509Cert(X509Cert const& other);
    X509Cert& operator=(X509Cert const& other);

    // The first PEM certificate of the file, respectively of the text.
    static X509Cert fromFile(std::string const& path);
    static X509Cert fromPem(std::string const& pem);

    std::string toPEM() const;
    // OpenSSL's hash of the subject name (the value c_rehash names files by).
    unsigned long getSubjectNameHash() const;
    void setVersion(long version);
    ASN1Integer getSerialNumber() const;
    ASN1Time getNotBefore() const;
    ASN1Time getNotAfter() const;
    X509Name getSubjectName() const;
    void setPublicKey(EVPPKey const& key);
    void setIssuerName(X509Name const& name);
    void sign(EVPPKey const& key, EVP_MD const* digest);
    X509* get() const { return _cert; }

private:
    struct Adopt {};
    X509Cert(X509* cert, Adopt) : _cert(cert) {}
    X509* _cert = nullptr;
};

// An owned BIO chain.
class AutoBIO {
public:
    // "error creating OpenSSL BIO" when bio is null (pass the result of BIO_new and friends).
    explicit AutoBIO(BIO* bio);
    ~AutoBIO();
    AutoBIO(AutoBIO const&) = delete;
    AutoBIO& operator=(AutoBIO const&) = delete;
    // A memory BIO reading the text (which must outlive it).
    static AutoBIO memoryReader(std::string const& text);
    // A memory BIO to write into.
    static AutoBIO memoryWriter();
    void write(std::string const& text);
    // What was written to a memory BIO.
    std::string contents() const;
    BIO* get() const { return _bio; }

private:
    BIO* _bio;
};

} // namespace zt::openssl
