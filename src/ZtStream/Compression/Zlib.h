#pragma once

#include "ZtStream/Compression/Compressor.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zt {

// The two gzip magic bytes.
inline constexpr unsigned char gz_magic[2] = {0x1f, 0x8b};

// Deflate codec in zlib, gzip or raw form. Compression ends with a sync flush
// and no trailer (a zlib stream is never finished), which inflation accepts.
// Inflation stops quietly at the end of the data or at the first damaged
// byte and keeps what came before; callers that know the expected size
// compare it themselves.
class Zlib : public Compressor {
public:
    enum CompressionType : std::int32_t { ZLIB = 0, GZIP = 1, RAW_DEFLATE = 2 };

    explicit Zlib(CompressionType type = ZLIB, std::uint32_t bufferSize = 65536);
    Zlib(const Zlib&) = delete;
    Zlib& operator=(const Zlib&) = delete;
    ~Zlib() override;

    std::unique_ptr<Compressor> clone() const override;
    bool compress(const std::string& source, std::string& target) override;
    bool decompress(const std::string& source, std::string& target) override;

    bool inflate(const std::string& source, std::string& target);
    bool inflate(const std::vector<unsigned char>& source, std::vector<unsigned char>& target);
    template <class Range>
    bool inflate(const Range& source, std::vector<unsigned char>& target);

    bool deflate(const std::string& source, std::string& target);
    bool deflate(const void* data, std::size_t size, std::string& target);

    // Inflates as gzip when the source starts with the gzip magic, else as zlib.
    bool autoDecompress(const std::string& source, std::string& target);

    // The largest output one inflation may produce; MAX_DATACOMP_DECOMPRESS_BUF_SIZE unless lowered.
    void setMaxOutputSize(std::uint64_t size) { _maxOutputSize = std::min(size, MAX_DATACOMP_DECOMPRESS_BUF_SIZE); }
    std::uint64_t getMaxOutputSize() const { return _maxOutputSize; }

    CompressionType getType() const { return _type; }
    void setType(CompressionType type) { _type = type; }

    void reset();
    bool initInflate(const unsigned char* source, std::uint64_t size);
    bool initDeflate(const unsigned char* source, std::uint64_t size);
    std::uint32_t read();
    std::uint32_t write();
    bool eof() const { return _sourcePos >= _sourceSize; }
    unsigned char getNextSourceByte();
    bool checkHeaders();
    const unsigned char* getBuffer() const { return _buffer.get(); }
    std::uint32_t getBufferSize() const { return _bufferUsed; }

private:
    // Runs one inflation pass; sink(data, n) receives each chunk and returns
    // false when the output limit is reached.
    template <class Sink>
    bool inflatePass(const unsigned char* data, std::uint64_t size, Sink&& sink);
    bool inflateRaw(const unsigned char* data, std::uint64_t size, std::vector<unsigned char>& target);
    void feedInput();

    CompressionType _type;
    // The form of the pass in progress; a raw-deflate fallback applies to one pass only.
    CompressionType _passType = ZLIB;
    z_stream _zStream;
    int _status = 0;
    const unsigned char* _source = nullptr;
    std::uint64_t _sourcePos = 0;
    std::uint64_t _sourceSize = 0;
    // Input not yet handed to zlib, whose counters are 32-bit.
    std::uint64_t _inputLeft = 0;
    std::uint64_t _maxOutputSize = MAX_DATACOMP_DECOMPRESS_BUF_SIZE;
    std::uint32_t _bufferSize;
    std::uint32_t _bufferUsed = 0;
    std::unique_ptr<unsigned char[]> _buffer;
};

template <class Range>
bool Zlib::inflate(const Range& source, std::vector<unsigned char>& target)
{
    const auto size = static_cast<std::uint64_t>(std::end(source) - std::begin(source));
    if (size == 0)
        return false;
    const auto* begin = reinterpret_cast<const unsigned char*>(&*std::begin(source));
    if (!target.empty())
        detail::checkDistinct(begin, target.data(), "Zlib source and target vectors cannot be the same");
    return inflateRaw(begin, size, target);
}

} // namespace zt
