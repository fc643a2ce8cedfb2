#include "ZtStream/Compression/Zstd.h"

#include <fmt/format.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

namespace zt {

namespace {

constexpr char ZSTD_MODULE[] = "Zstd";
// First guess of the output size, as a multiple of the input; the target doubles beyond it.
constexpr std::size_t FIRST_OUTPUT_GUESS_RATIO = 32;

std::string ZSTDErrorString(const std::size_t& code)
{
    return ZSTD_getErrorString(ZSTD_getErrorCode(code));
}

void logFailure(const std::string& text)
{
    detail::reportCodecFailure(ZSTD_MODULE, text, false);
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
    // The recorded size caps the output, but it is only a claim of the data: the target starts
    // from a guess and grows with the output, so a few bytes claiming a gigabyte do not take it.
    const std::size_t limit = contentSize != ZSTD_CONTENTSIZE_UNKNOWN
                                  ? std::min<unsigned long long>(contentSize, MAX_DATACOMP_DECOMPRESS_BUF_SIZE)
                                  : MAX_DATACOMP_DECOMPRESS_BUF_SIZE;
    target.clear();
    target.resize(std::min<std::size_t>(std::max<std::size_t>(source.size() * FIRST_OUTPUT_GUESS_RATIO, ZSTD_BLOCK_SIZE), limit));
    const std::size_t window = std::min({ZSTD_BLOCK_SIZE, limit, ZSTD_DStreamOutSize()});

    ZSTD_inBuffer input{source.data(), source.size(), 0};
    std::size_t written = 0;
    std::size_t last = 0;
    bool outputFull = false;
    bool failed = false;
    // Once the target is at its limit the decoder may still finish the frame (its empty last block,
    // its checksum) but must not produce: it then writes into a one-byte probe, so an empty frame
    // decodes and a frame larger than it claims is caught.
    char probe = 0;
    // The decoder may hold output after it has taken all input: go on while it fills its window.
    while (input.pos < input.size || (outputFull && last != 0)) {
        if (written == target.size() && target.size() < limit)
            target.resize(std::min<std::size_t>(target.size() * 2, limit));
        const bool atLimit = written == target.size();
        ZSTD_outBuffer output = atLimit ? ZSTD_outBuffer{&probe, 1, 0}
                                        : ZSTD_outBuffer{target.data() + written, std::min(window, target.size() - written), 0};
        last = ZSTD_decompressStream(_dctx, &output, &input);
        if (ZSTD_isError(last)) {
            logFailure(fmt::format("Failed to decompress stream chunk, error: {}.", ZSTDErrorString(last)));
            failed = true;
            break;
        }
        if (atLimit && output.pos != 0) {
            logFailure(fmt::format("Failed to decompress stream chunk, decompressed total size ({}) >= max target size limit ({}).",
                                   written, target.size()));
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
