#pragma once

// One byte string a parser wants to hear about. The lexer finds every token of every parser in one
// pass over a stream and fills the token's hit record; the parser reads it in its token callback.

#include "ZtContent/ByteRange.h"

#include <boost/range/iterator_range_core.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zt {

class ScanResult;

class ScanToken {
public:
    enum Flags : std::uint32_t {
        // Matches only at the start of a line: scan start, after CR or LF, at each further packet
        // and at each switch between decoding layers.
        BeginOfLine = 0x01,
        // Matches only when CR or LF follows; the hit stands on that CR or LF.
        EndOfLine = 0x02,
        // Copies the rest of the line after the hit into the hit record's line buffer.
        GrabLine = 0x04,
        // As GrabLine, a line end followed by a space or tab continues the line; GrabLine rules.
        GrabFoldedLine = 0x08,
        CaseInsensitive = 0x10,
    };

    static constexpr std::size_t MaxLength = 255;

    // The bytes are copied. A length of 0 or a text longer than MaxLength is refused with
    // zt::LogicError: the length field holds 1 to 255 bytes.
    ScanToken(std::uint32_t groupId, std::uint32_t tokenId, std::uint8_t const* bytes, std::uint8_t length,
              std::uint32_t flags, ScanResult* result);
    ScanToken(std::uint32_t groupId, std::uint32_t tokenId, std::string_view text, std::uint32_t flags,
              ScanResult* result);
    // A text token without a hit record.
    ScanToken(std::uint32_t groupId, std::uint32_t tokenId,
              boost::iterator_range<std::string::const_iterator> const& text, std::uint32_t flags);
    template <std::size_t N>
    ScanToken(std::uint32_t groupId, std::uint32_t tokenId, std::uint8_t const (&bytes)[N], std::uint32_t flags,
              ScanResult* result)
        : ScanToken(groupId, tokenId, bytes, checkedLength(N), flags, result)
    {
    }

    ScanToken(ScanToken const& other);
    ScanToken(ScanToken&& other) noexcept;
    ScanToken& operator=(ScanToken const& other);
    ScanToken& operator=(ScanToken&& other) noexcept;
    ~ScanToken();

    // Equal ids, flags and bytes; the hit record is not compared.
    bool operator==(ScanToken const& other) const;

    std::uint32_t getGroupId() const { return _groupId; }
    std::uint32_t getTokenId() const { return _tokenId; }
    std::uint8_t const* getBytes() const { return _bytes.get(); }
    std::uint8_t getLength() const { return _length; }
    std::string_view getText() const { return {reinterpret_cast<char const*>(_bytes.get()), _length}; }
    std::uint32_t getFlags() const { return _flags; }
    bool hasFlag(std::uint32_t flag) const { return (_flags & flag) != 0; }
    ScanResult* getResult() const { return _result; }

    // A hit inside a decoded layer: the hit record carries that layer's buffer.
    bool isDecodeResult() const;
    std::uint8_t const* decodeBufferBegin() const;
    std::uint8_t const* decodeBufferEnd() const;
    // One past the hit byte, and that minus the token's length. For an EndOfLine token both are
    // one byte later than the token's bytes (the hit stands on the CR or LF).
    std::uint8_t const* decodeTokenEnd() const;
    std::uint8_t const* decodeTokenBegin() const;
    // The hit byte's position: in the decoded buffer for a decoded hit, else in the stream.
    std::uint32_t scanPosition() const;

private:
    static std::uint8_t checkedLength(std::size_t length);
    void assign(std::uint8_t const* bytes, std::uint8_t length);

    std::uint32_t _groupId = 0;
    std::uint32_t _tokenId = 0;
    std::unique_ptr<std::uint8_t[]> _bytes;
    std::uint8_t _length = 0;
    std::uint32_t _flags = 0;
    ScanResult* _result = nullptr;
};

} // namespace zt
