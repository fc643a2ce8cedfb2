#pragma once

// Owner of one OpenSSL digest context.

#include <cstddef>

struct evp_md_ctx_st;
struct evp_md_st;

namespace zt::openssl {

class EVPMD {
public:
    EVPMD();
    EVPMD(EVPMD const&) = delete;
    EVPMD& operator=(EVPMD const&) = delete;
    virtual ~EVPMD();

    void Init(evp_md_st const* type);
    void Update(void const* data, std::size_t size);
    void Final(unsigned char* output, unsigned int* size);
    // Digest size of the type last given to Init.
    int Size() const;

private:
    evp_md_ctx_st* _context = nullptr;
};

} // namespace zt::openssl
