#include "ZtStream/Compression/Brotli.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace zt {

namespace {

constexpr char BROTLI_MODULE[] = "Brotli";

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

void appendBytes(std::string& target, unsigned char const* bytes, std::size_t n)
{
    target.append(reinterpret_cast<char const*>(bytes), n);
}

void appendBytes(std::vector<unsigned char>& target, unsigned char const* bytes, std::size_t n)
{
    target.insert(target.end(), bytes, bytes + n);
}

// The one decoding loop of every form. Bodies come from clients, so their failures are logged at
// debug level only.
template <class Target>
bool doDecompression(unsigned char const* source, std::size_t size, Target& target, std::uint64_t maxOutputSize)
{
    if (size == 0)
        return false;
    if (!target.empty())
        detail::checkDistinct(source, target.data(), "Brotli source and target cannot be the same.");
    std::uint64_t const limit = std::min(maxOutputSize, MAX_DATACOMP_DECOMPRESS_BUF_SIZE);
    target.clear();
    std::uint64_t const want = std::uint64_t(size) * 2;
    if (target.capacity() < std::min(want, limit))
        target.reserve(std::min(want, limit));

    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) {
        Log::log(LogLevel::Failure, BROTLI_MODULE,
                 "Failed to initialize brotli instance for decompression, Out of memory error occured.");
        return false;
    }
    std::size_t const window = static_cast<std::size_t>(std::min<std::uint64_t>(want, BROTLI_BUFF_SIZE));
    std::vector<unsigned char> scratch(window);

    std::size_t availableIn = size;
    std::uint8_t const* nextIn = source;
    std::size_t total = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result != BROTLI_DECODER_RESULT_SUCCESS) {
        std::size_t availableOut = window;
        std::uint8_t* nextOut = scratch.data();
        result = BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut, &total);
        if (result == BROTLI_DECODER_RESULT_ERROR
            || (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && availableIn == 0)) {
            Log::log(LogLevel::Debug, BROTLI_MODULE,
                     fi18n("BrotliDecoderDecompressStream failed to decompress source buffer. Error: %1%.Bytes "
                           "decompressed so far %2%.",
                           std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))), total));
            return false;
        }
        std::size_t const produced = window - availableOut;
        if (target.size() + produced > limit) {
            // A small body that expands without end must not take the memory of the process.
            Log::log(LogLevel::Debug, BROTLI_MODULE,
                     fi18n("Failure in Brotli decompress: output of %1% bytes exceeds the limit of %2%",
                           target.size() + produced, limit));
            return false;
        }
        appendBytes(target, scratch.data(), produced);
    }
    return true;
}

} // namespace

bool Brotli::decompress(std::vector<unsigned char> const& source, std::vector<unsigned char>& target,
                        std::uint64_t maxOutputSize)
{
    return doDecompression(source.data(), source.size(), target, maxOutputSize);
}

bool Brotli::decompress(std::string const& source, std::string& target, std::uint64_t maxOutputSize)
{
    return doDecompression(reinterpret_cast<unsigned char const*>(source.data()), source.size(), target, maxOutputSize);
}

bool Brotli::decompressBytes(unsigned char const* source, std::size_t size, std::vector<unsigned char>& target,
                             std::uint64_t maxOutputSize)
{
    return doDecompression(source, size, target, maxOutputSize);
}

} // namespace zt
