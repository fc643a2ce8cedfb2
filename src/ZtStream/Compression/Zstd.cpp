#include "ZtStream/Compression/Zstd.h"

#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

namespace zt {

namespace {

constexpr char MODULE[] = "Zstd";

std::string ZSTDErrorString(const std::size_t& code)
{
    return ZSTD_getErrorString(ZSTD_getErrorCode(code));
}

void logFailure(const std::string& text)
{
    detail::reportCodecFailure(MODULE, text, false);
}

} // namespace

Zstd::~Zstd()
{
    dropCompressContext();
    dropDecompressContext();
}

void Zstd::dropCompressContext()
{
    ZSTD_freeCCtx(_cctx);
    _cctx = nullptr;
}

void Zstd::dropDecompressContext()
{
    ZSTD_freeDCtx(_dctx);
    _dctx = nullptr;
}

std::unique_ptr<Compressor> Zstd::clone() const
{
    auto copy = std::make_unique<Zstd>();
    copy->setCompressionLevel(_compressionLevel);
    return copy;
}

bool Zstd::compress(const std::string& source, std::string& target)
{
    if (source.empty())
        return false;
    detail::checkDistinct(source.data(), target.data(), "Zstd source and target cannot be the same.");
    if (_cctx == nullptr && (_cctx = ZSTD_createCCtx()) == nullptr) {
        logFailure("Failed to create compression context ZSTD_createCCtx, Out of Memory error occured.");
        return false;
    }
    _compressionLevel = std::clamp(_compressionLevel, 1, 22);
    std::size_t r = ZSTD_CCtx_setParameter(_cctx, ZSTD_c_compressionLevel, _compressionLevel);
    if (ZSTD_isError(r)) {
        logFailure(fmt::format("Failed to set compression level {}, error: {} ", _compressionLevel, ZSTDErrorString(r)));
        return false;
    }
    r = ZSTD_CCtx_setParameter(_cctx, ZSTD_c_checksumFlag, 1);
    if (ZSTD_isError(r)) {
        logFailure(fmt::format("Failed to set checksum flag, error: {} ", ZSTDErrorString(r)));
        return false;
    }
    const std::size_t bound = ZSTD_compressBound(source.size());
    target.clear();
    target.resize(bound);
    r = ZSTD_compressCCtx(_cctx, target.data(), bound, source.data(), source.size(), _compressionLevel);
    if (ZSTD_isError(r)) {
        logFailure(fmt::format("Failed to compress stream chunk, error: {}.Compressed total size {} bytes and source size {} bytes.",
                               ZSTDErrorString(r), target.size(), source.size()));
        dropCompressContext();
        target.clear();
        return false;
    }
    target.resize(r);
    return true;
}

bool Zstd::decompress(const std::string& source, std::string& target)
{
    if (source.empty())
        return false;
    detail::checkDistinct(source.data(), target.data(), "Zstd source and target cannot be the same.");
    if (_dctx == nullptr && (_dctx = ZSTD_createDCtx()) == nullptr) {
        logFailure("Failed to create decompression context ZSTD_createDCtx,Out of Memory error occured.");
        return false;
    }
    // A frame may come from an earlier failed call: start from a clean state.
    ZSTD_DCtx_reset(_dctx, ZSTD_reset_session_only);

    const unsigned long long contentSize = ZSTD_getFrameContentSize(source.data(), source.size());
    if (contentSize == ZSTD_CONTENTSIZE_ERROR) {
        logFailure("Failed to get decompression content size, invalid or corrupted zstd data.");
        return false;
    }
    // A frame that does not record its size may still reach the limit, but the
    // target grows with the output instead of taking the whole limit at once.
    const bool sizeKnown = contentSize != ZSTD_CONTENTSIZE_UNKNOWN;
    const std::size_t limit = sizeKnown ? std::min<unsigned long long>(contentSize, MAX_DATACOMP_DECOMPRESS_BUF_SIZE)
                                        : MAX_DATACOMP_DECOMPRESS_BUF_SIZE;
    target.clear();
    target.resize(sizeKnown ? limit : std::min<std::size_t>(std::max<std::size_t>(source.size() * 4, ZSTD_BLOCK_SIZE), limit));
    const std::size_t window = std::min({ZSTD_BLOCK_SIZE, limit, ZSTD_DStreamOutSize()});

    ZSTD_inBuffer input{source.data(), source.size(), 0};
    std::size_t written = 0;
    std::size_t last = 0;
    bool outputFull = false;
    bool failed = false;
    // The decoder may hold output after it has taken all input: go on while it fills its window.
    while (input.pos < input.size || (outputFull && last != 0)) {
        if (written >= target.size() && target.size() < limit)
            target.resize(std::min<std::size_t>(target.size() * 2, limit));
        if (written >= target.size()) {
            logFailure(fmt::format("Failed to decompress stream chunk, decompressed total size ({}) >= max target size limit ({}).",
                                   written, target.size()));
            failed = true;
            break;
        }
        ZSTD_outBuffer output{target.data() + written, std::min(window, target.size() - written), 0};
        last = ZSTD_decompressStream(_dctx, &output, &input);
        if (ZSTD_isError(last)) {
            logFailure(fmt::format("Failed to decompress stream chunk, error: {}.", ZSTDErrorString(last)));
            failed = true;
            break;
        }
        written += output.pos;
        outputFull = output.pos == output.size;
    }
    if (!failed && last != 0) {
        logFailure("Failed to decompress as input was truncated.");
        failed = true;
    }
    if (failed) {
        target.clear();
        dropDecompressContext();
        return false;
    }
    target.resize(written);
    return true;
}

} // namespace zt
