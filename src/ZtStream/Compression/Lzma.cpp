#include "ZtStream/Compression/Lzma.h"

#include "ZtCore/ZtI18n.h"

#include <lzma.h>

#include <algorithm>

namespace zt {

namespace {

constexpr char LZMA_MODULE[] = "LZMA";

} // namespace

std::unique_ptr<Compressor> Lzma::clone() const
{
    auto copy = std::make_unique<Lzma>();
    copy->setCompressionLevel(_compressionLevel);
    copy->setMemLimit(_memLimit);
    return copy;
}

bool Lzma::compress(const std::string& source, std::string& target)
{
    detail::checkDistinct(source.data(), target.data(), "LZMA source and target strings cannot be the same");
    const std::size_t bound = lzma_stream_buffer_bound(source.size());
    if (bound == 0)
        return false;
    target.clear();
    target.resize(bound);
    std::uint32_t preset = 7;
    if (_compressionLevel > 9)
        preset = 9;
    else if (_compressionLevel >= 1)
        preset = static_cast<std::uint32_t>(_compressionLevel);
    std::size_t written = 0;
    const lzma_ret result = lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC32, nullptr,
                                                    reinterpret_cast<const std::uint8_t*>(source.data()), source.size(),
                                                    reinterpret_cast<std::uint8_t*>(target.data()), &written, bound);
    if (result == LZMA_OK && written > 0) {
        target.resize(written);
        return true;
    }
    detail::reportCodecFailure(LZMA_MODULE, fi18n("lzma_easy_buffer_encode returned failure status of %1%", static_cast<int>(result)),
                               true);
    return false;
}

bool Lzma::decompress(const std::string& source, std::string& target)
{
    detail::checkDistinct(source.data(), target.data(), "LZMA source and target strings cannot be the same");
    target.clear();
    if (source.empty())
        return true;

    // A first guess at the output; it doubles when full, up to the limit.
    const std::uint64_t guess = std::min<std::uint64_t>(std::uint64_t(source.size()) * 20, MAX_DATACOMP_DECOMPRESS_BUF_SIZE);
    target.resize(std::max<std::uint64_t>(std::min<std::uint64_t>(target.capacity(), MAX_DATACOMP_DECOMPRESS_BUF_SIZE), guess));

    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret result = lzma_stream_decoder(&stream, _memLimit, LZMA_CONCATENATED);
    if (result != LZMA_OK) {
        detail::reportCodecFailure(LZMA_MODULE, fi18n("lzma_stream_decoder returned failure status of %1%", static_cast<int>(result)),
                                   true);
        return false;
    }
    struct End {
        lzma_stream* s;
        ~End() { lzma_end(s); }
    } end{&stream};

    stream.next_in = reinterpret_cast<const std::uint8_t*>(source.data());
    stream.avail_in = source.size();
    stream.next_out = reinterpret_cast<std::uint8_t*>(target.data());
    stream.avail_out = target.size();
    std::size_t written = 0;
    for (;;) {
        result = lzma_code(&stream, stream.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        if (result == LZMA_STREAM_END) {
            written = target.size() - stream.avail_out;
            if (stream.avail_in != 0) {
                detail::reportCodecFailure(LZMA_MODULE, fi18n("lzma_code returned avail_in = %1%", stream.avail_in), true);
                return false;
            }
            target.resize(written);
            return true;
        }
        if (result != LZMA_OK)
            return false;
        if (stream.avail_out != 0)
            continue;
        written = target.size();
        if (target.size() > 0x3FFFFFFF) {
            detail::reportCodecFailure(
                LZMA_MODULE,
                fi18n("Failure in LZMA decompress: bufSize(%1%) >= MAX_DATACOMP_DECOMPRESS_BUF_SIZE(%2%)", target.size(),
                      MAX_DATACOMP_DECOMPRESS_BUF_SIZE),
                true);
            return false;
        }
        target.resize(std::min<std::uint64_t>(std::uint64_t(target.size()) * 2, MAX_DATACOMP_DECOMPRESS_BUF_SIZE));
        stream.next_out = reinterpret_cast<std::uint8_t*>(target.data()) + written;
        stream.avail_out = target.size() - written;
    }
}

} // namespace zt
