#pragma once

#include "ZtStream/Compression/Compressor.h"

#include <cstddef>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace zt {

// Largest output window of one zstd decompression step.
inline constexpr std::size_t ZSTD_BLOCK_SIZE = 65536;

// One zstd frame recording its content size. Contexts are made on first use
// and reused; a failure discards them.
class Zstd : public Compressor {
public:
    Zstd() = default;
    Zstd(const Zstd&) = delete;
    Zstd& operator=(const Zstd&) = delete;
    ~Zstd() override;

    std::unique_ptr<Compressor> clone() const override;
    bool compress(const std::string& source, std::string& target) override;
    bool decompress(const std::string& source, std::string& target) override;

private:
    void dropCompressContext();
    void dropDecompressContext();

    ZSTD_CCtx_s* _cctx = nullptr;
    ZSTD_DCtx_s* _dctx = nullptr;
};

} // namespace zt
