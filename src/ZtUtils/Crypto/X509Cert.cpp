#include "ZtUtils/Crypto/X509Cert.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Crypto/OpenSSL.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>


#include <ostream>
#include <utility>

namespace zt::openssl {

namespace {

X509* copyOf(X509 const* cert)
{
    X509* copy = cert ? X509_dup(const_cast<X509*>(cert)) : nullptr;
    if (!copy)
        ThrowSslError("error copying OpenSSL certificate", "X509_dup", __PRETTY_FUNCTION__, __LINE__);
    return copy;
}

// A null view: no OpenSSL call failed, so no error text either.
[[noreturn]] void throwNullView(char const* message, char const* function, int line)
{
    ThrowException(Exception(message, "", 1), function, line);
}

} // namespace

X509Name::X509Name(X509_NAME* name) : _name(name)
{
    if (!_name)
        throwNullView("error assigning X509 name value", __PRETTY_FUNCTION__, __LINE__);
}

void X509Name::addEntryByTxt(char const* field, int type, unsigned char const* bytes, int length, int position,
                             int set)
{
    if (X509_NAME_add_entry_by_txt(_name, field, type, bytes, length, position, set) != 1)
        ThrowSslError("error adding X509 text entry", "X509_NAME_add_entry_by_txt", __PRETTY_FUNCTION__, __LINE__);
}

std::string X509Name::toString() const
{
    AutoBIO bio = AutoBIO::memoryWriter();
    if (X509_NAME_print_ex(bio.get(), _name, 0, XN_FLAG_ONELINE) < 0)
        ThrowSslError("error reading certificate name", "X509_NAME_print_ex", __PRETTY_FUNCTION__, __LINE__);
    return bio.contents();
}

std::ostream& operator<<(std::ostream& out, X509Name const& name)
{
    return out << name.toString();
}

ASN1Integer::ASN1Integer(ASN1_INTEGER* value) : _value(value)
{
    if (!_value)
        throwNullView("error assigning ASN integer value", __PRETTY_FUNCTION__, __LINE__);
}

void ASN1Integer::set(long value)
{
    if (ASN1_INTEGER_set(_value, value) != 1)
        ThrowSslError("error assigning ASN integer value", "ASN1_INTEGER_set", __PRETTY_FUNCTION__, __LINE__);
}

ASN1Time::ASN1Time(ASN1_TIME* value) : _value(value)
{
    if (!_value)
        throwNullView("error assigning ASN time value", __PRETTY_FUNCTION__, __LINE__);
}

void ASN1Time::gmtimeAdj(long seconds)
{
    X509_gmtime_adj(_value, seconds);
}

EVPPKey::~EVPPKey()
{
    EVP_PKEY_free(_key);
}

EVPPKey EVPPKey::fromFile(std::string const& path)
{
    for (std::string const& block : OpenSSL::splitPemFile(path)) {
        if (block.find("PRIVATE KEY-----") != std::string::npos)
            return load(block);
    }
    ThrowException(LogicError(fi18n("Failed to find private key in: %1%", path), "EVPPKey", 126), __PRETTY_FUNCTION__,
                   __LINE__);
}

EVPPKey EVPPKey::load(std::string const& pem)
{
    AutoBIO bio = AutoBIO::memoryReader(pem);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(""));
    if (!key)
        ThrowSslError("error reading private key PEM", "PEM_read_bio_PrivateKey", __PRETTY_FUNCTION__, __LINE__);
    return EVPPKey(key);
}

X509Cert::X509Cert() : _cert(X509_new())
{
    if (!_cert)
        ThrowSslError(fi18n("error allocating certificate"), "X509_new", __PRETTY_FUNCTION__, __LINE__);
}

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

X509Cert X509Cert::fromFile(std::string const& path)
{
    BIO* file = BIO_new_file(path.c_str(), "rb");
    if (!file)
        ThrowSslError(fi18n("error loading certificate file"), "PEM_read_X509", __PRETTY_FUNCTION__, __LINE__, path);
    AutoBIO bio(file);
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!cert)
        ThrowSslError(fi18n("error loading certificate file"), "PEM_read_X509", __PRETTY_FUNCTION__, __LINE__, path);
    return X509Cert(cert, Adopt{});
}

X509Cert X509Cert::fromPem(std::string const& pem)
{
    AutoBIO bio = AutoBIO::memoryReader(pem);
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!cert)
        ThrowSslError(fi18n("error reading certificate data"), "PEM_read_bio_X509", __PRETTY_FUNCTION__, __LINE__);
    return X509Cert(cert, Adopt{});
}

std::string X509Cert::toPEM() const
{
    AutoBIO bio = AutoBIO::memoryWriter();
    if (PEM_write_bio_X509(bio.get(), _cert) != 1)
        ThrowSslError("error serializing OpenSSL certificate", "PEM_write_bio_X509", __PRETTY_FUNCTION__, __LINE__);
    return bio.contents();
}

unsigned long X509Cert::getSubjectNameHash() const
{
    return X509_subject_name_hash(_cert);
}

void X509Cert::setVersion(long version)
{
    X509_set_version(_cert, version);
}

ASN1Integer X509Cert::getSerialNumber() const
{
    return ASN1Integer(X509_get_serialNumber(_cert));
}

ASN1Time X509Cert::getNotBefore() const
{
    return ASN1Time(X509_getm_notBefore(_cert));
}

ASN1Time X509Cert::getNotAfter() const
{
    return ASN1Time(X509_getm_notAfter(_cert));
}

X509Name X509Cert::getSubjectName() const
{
    return X509Name(X509_get_subject_name(_cert));
}

void X509Cert::setPublicKey(EVPPKey const& key)
{
    if (X509_set_pubkey(_cert, key.get()) != 1)
        ThrowSslError("error setting certificate public key", "X509_set_pubkey", __PRETTY_FUNCTION__, __LINE__);
}

void X509Cert::setIssuerName(X509Name const& name)
{
    if (X509_set_issuer_name(_cert, name.get()) != 1)
        ThrowSslError("error setting certificate issuer name", "X509_set_issuer_name", __PRETTY_FUNCTION__, __LINE__);
}

void X509Cert::sign(EVPPKey const& key, EVP_MD const* digest)
{
    if (X509_sign(_cert, key.get(), digest) <= 0)
        ThrowSslError("error signing certificate", "X509_sign", __PRETTY_FUNCTION__, __LINE__);
}

AutoBIO::AutoBIO(BIO* bio) : _bio(bio)
{
    if (!_bio)
        ThrowSslError("error creating OpenSSL BIO", "BIO_new", __PRETTY_FUNCTION__, __LINE__);
}

AutoBIO::~AutoBIO()
{
    BIO_free_all(_bio);
}

AutoBIO AutoBIO::memoryReader(std::string const& text)
{
    return AutoBIO(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

AutoBIO AutoBIO::memoryWriter()
{
    return AutoBIO(BIO_new(BIO_s_mem()));
}

void AutoBIO::write(std::string const& text)
{
    if (BIO_write(_bio, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
        ThrowSslError("error writing to OpenSSL BIO", "BIO_write", __PRETTY_FUNCTION__, __LINE__);
}

std::string AutoBIO::contents() const
{
    char* data = nullptr;
    long const size = BIO_get_mem_data(_bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

} // namespace zt::openssl
