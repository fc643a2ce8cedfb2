#include "ZtStream/Compression/Bzip2.h"

#include "ZtCore/ZtI18n.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>

namespace zt {

namespace {

constexpr char BZIP2_MODULE[] = "BZIP2";

} // namespace

std::unique_ptr<Compressor> Bzip2::clone() const
{
    auto copy = std::make_unique<Bzip2>();
    copy->setCompressionLevel(_compressionLevel);
    copy->setWorkFactor(_workFactor);
    return copy;
}

bool Bzip2::compress(const std::string& source, std::string& target)
{
    detail::checkDistinct(source.data(), target.data(), "BZIP2 source and target strings cannot be the same");
    // The library counts in 32 bits: refuse what it cannot take rather than cut it.
    const double bound = 1.05 * static_cast<double>(source.size()) + 600;
    if (source.size() > UINT_MAX || bound > static_cast<double>(UINT_MAX)) {
        detail::reportCodecFailure(BZIP2_MODULE, fi18n("Failure in BZIP2 compress, source of %1% bytes is too large", source.size()),
                                   true);
        return false;
    }
    unsigned int out = static_cast<unsigned int>(bound);
    target.clear();
    target.resize(out);
    const int blockSize = _compressionLevel >= 1 && _compressionLevel <= 9 ? _compressionLevel : 9;
    const int result = BZ2_bzBuffToBuffCompress(target.data(), &out, const_cast<char*>(source.data()),
                                                static_cast<unsigned int>(source.size()), blockSize, 0, _workFactor);
    if (result == BZ_OK) {
        target.resize(out);
        return true;
    }
    detail::reportCodecFailure(BZIP2_MODULE, fi18n("Failure in BZIP2 compress, returned %1%", result), true);
    return false;
}

bool Bzip2::decompress(const std::string& source, std::string& target)
{
    detail::checkDistinct(source.data(), target.data(), "BZIP2 source and target strings cannot be the same");
    target.clear();
    if (source.size() > UINT_MAX) {
        detail::reportCodecFailure(BZIP2_MODULE, fi18n("Failure in BZIP2 decompress, source of %1% bytes is too large", source.size()),
                                   true);
        return false;
    }

    // A first guess at the output; it doubles when full, up to the limit.
    const std::uint64_t guess =
        std::clamp<std::uint64_t>(std::uint64_t(source.size()) * 15, 64, MAX_DATACOMP_DECOMPRESS_BUF_SIZE);
    target.resize(std::max<std::uint64_t>(std::min<std::uint64_t>(target.capacity(), MAX_DATACOMP_DECOMPRESS_BUF_SIZE), guess));

    bz_stream stream{};
    int result = BZ2_bzDecompressInit(&stream, 0, 0);
    if (result != BZ_OK) {
        detail::reportCodecFailure(BZIP2_MODULE, fi18n("BZ2_bzBuffToBuffDecompress returned avail_in = %1%", result), true);
        return false;
    }
    struct End {
        bz_stream* s;
        ~End() { BZ2_bzDecompressEnd(s); }
    } end{&stream};

    stream.next_in = const_cast<char*>(source.data());
    stream.avail_in = static_cast<unsigned int>(source.size());
    std::size_t written = 0;
    for (;;) {
        stream.next_out = target.data() + written;
        stream.avail_out = static_cast<unsigned int>(target.size() - written);
        const unsigned int room = stream.avail_out;
        result = BZ2_bzDecompress(&stream);
        written += room - stream.avail_out;
        if (result == BZ_STREAM_END) {
            if (stream.avail_in != 0) {
                detail::reportCodecFailure(BZIP2_MODULE, fi18n("BZIP2 stream is followed by %1% unexpected bytes", stream.avail_in),
                                           true);
                return false;
            }
            target.resize(written);
            return true;
        }
        if (result == BZ_OK && stream.avail_out != 0 && stream.avail_in == 0)
            result = BZ_UNEXPECTED_EOF;
        if (result != BZ_OK) {
            detail::reportCodecFailure(BZIP2_MODULE, fi18n("BZ2_bzBuffToBuffDecompress returned avail_in = %1%", result), true);
            return false;
        }
        if (stream.avail_out != 0)
            continue;
        if (target.size() > 0x3FFFFFFF) {
            detail::reportCodecFailure(
                BZIP2_MODULE,
                fi18n("Failure in BZIP2 decompress: bufSize(%1%) >= MAX_DATACOMP_DECOMPRESS_BUF_SIZE(%2%)", target.size(),
                      MAX_DATACOMP_DECOMPRESS_BUF_SIZE),
                true);
            return false;
        }
        target.resize(std::min<std::uint64_t>(std::uint64_t(target.size()) * 2, MAX_DATACOMP_DECOMPRESS_BUF_SIZE));
    }
}

} // namespace zt
