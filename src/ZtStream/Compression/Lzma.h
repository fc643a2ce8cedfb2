#pragma once

#include "ZtStream/Compression/Compressor.h"

#include <cstdint>

namespace zt {

// The xz container (CRC-32 check) over liblzma; decompression accepts
// concatenated streams and padding, nothing else after them.
class Lzma : public Compressor {
public:
    Lzma() = default;

    std::unique_ptr<Compressor> clone() const override;
    bool compress(const std::string& source, std::string& target) override;
    bool decompress(const std::string& source, std::string& target) override;

    std::uint64_t getMemLimit() const { return _memLimit; }
    void setMemLimit(std::uint64_t limit) { _memLimit = limit; }

private:
    std::uint64_t _memLimit = 0x40000000;
};

} // namespace zt
