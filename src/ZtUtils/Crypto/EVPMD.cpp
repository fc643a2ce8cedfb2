#include "ZtUtils/Crypto/EVPMD.h"

#include "ZtCore/Exception.h"

#include <openssl/evp.h>

#include <new>

namespace zt::openssl {

EVPMD::EVPMD() : _context(EVP_MD_CTX_new())
{
    if (!_context)
        throw std::bad_alloc();
}

EVPMD::~EVPMD() { EVP_MD_CTX_free(_context); }

void EVPMD::Init(EVP_MD const* type)
{
    if (EVP_DigestInit_ex(_context, type, nullptr) == 0)
        ThrowException(Exception("EVP_DigestInit_ex failed", "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
}

void EVPMD::Update(void const* data, std::size_t size)
{
    if (EVP_DigestUpdate(_context, data, size) == 0)
        ThrowException(Exception("EVP_DigestUpdate failed", "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
}

void EVPMD::Final(unsigned char* output, unsigned int* size)
{
    if (EVP_DigestFinal_ex(_context, output, size) == 0)
        ThrowException(Exception("EVP_DigestFinal_ex failed", "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
}

int EVPMD::Size() const
{
    EVP_MD const* md = EVP_MD_CTX_get0_md(_context);
    return md ? EVP_MD_get_size(md) : 0;
}

} // namespace zt::openssl
