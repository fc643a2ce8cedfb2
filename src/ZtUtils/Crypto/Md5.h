#pragma once

// MD5 (RFC 1321) computed in-process, without OpenSSL: a plain value class with an incremental
// interface. Restart it by assigning a fresh object.

#include <cstdint>
#include <string>

namespace zt {

class Md5 {
public:
    Md5();
    // Digests the text at once; the object is finished from construction on.
    explicit Md5(std::string const& text);

    void update(unsigned char const* data, unsigned int size);
    void finalize();
    // Copies the 16 digest bytes to output; the digest must be finished.
    unsigned char* raw_digest(unsigned char* output) const;
    // 32 lower-case hex digits; the digest must be finished.
    std::string str_digest() const;
    bool isFinalized() const { return _finalized; }

private:
    void init();
    void transform(unsigned char const* block);

    std::uint32_t _state[4] = {};
    std::uint32_t _count[2] = {};
    unsigned char _buffer[64] = {};
    unsigned char _digest[16] = {};
    bool _finalized = false;
};

} // namespace zt
