#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zt {

// Largest output any codec produces from one decompression call.
inline constexpr std::uint64_t MAX_DATACOMP_DECOMPRESS_BUF_SIZE = 0x40000000;

// Turns one whole byte string into its compressed form and back, in memory.
// Expected failures (corrupt input, library errors, size limits) return false
// after a log entry; only misuse (source and target the same string) throws.
// A codec carries per-call state: one thread at a time, clone() for others.
class Compressor {
public:
    Compressor() = default;
    Compressor(const Compressor&) = default;
    Compressor& operator=(const Compressor&) = default;
    virtual ~Compressor();

    // A new codec of the same kind with the same settings.
    virtual std::unique_ptr<Compressor> clone() const = 0;
    // On success the target holds exactly the result.
    virtual bool compress(const std::string& source, std::string& target) = 0;
    virtual bool decompress(const std::string& source, std::string& target) = 0;

    void setCompressionLevel(int level) { _compressionLevel = level; }
    int getCompressionLevel() const { return _compressionLevel; }

protected:
    int _compressionLevel = 0;
};

using CompressorPtr = std::unique_ptr<Compressor>;

namespace detail {
// Throws LogicError(message, "", 0) when source and target share their storage.
void checkDistinct(const void* source, const void* target, const char* message);
// Logs a codec failure and also prints it on standard output.
void reportCodecFailure(const char* module, const std::string& text, bool print);
} // namespace detail

} // namespace zt
