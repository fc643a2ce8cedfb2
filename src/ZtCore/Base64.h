#pragma once

// Base64 (RFC 4648) in the standard and URL-safe alphabets, with padding and optional line breaks.
// Decoding never fails: it skips whitespace and stops at the first '=' or foreign byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zt {

namespace detail {

// 6-bit value per byte 0x00..0x7F; '=' is 64, TAB/LF/CR/space 65, anything else 255.
extern std::array<unsigned char, 128> const base64Map;
extern std::array<unsigned char, 128> const base64UrlMap;

template <class InputIt, class OutputIt>
OutputIt base64EncodeWith(char const* alphabet, InputIt first, InputIt last, OutputIt out, std::size_t lineLength)
{
    std::size_t column = 0;
    auto put = [&](char c, bool counted) {
        *out++ = c;
        if (!counted || lineLength == 0)
            return;
        if (++column == lineLength) {
            *out++ = '\r';
            *out++ = '\n';
            column = 0;
        }
    };
    while (first != last) {
        std::uint32_t const b0 = static_cast<unsigned char>(*first++);
        if (first == last) {
            put(alphabet[b0 >> 2], true);
            put(alphabet[(b0 & 0x03) << 4], true);
            put('=', true);
            put('=', false);
            break;
        }
        std::uint32_t const b1 = static_cast<unsigned char>(*first++);
        if (first == last) {
            put(alphabet[b0 >> 2], true);
            put(alphabet[((b0 & 0x03) << 4) | (b1 >> 4)], true);
            put(alphabet[(b1 & 0x0F) << 2], true);
            put('=', true);
            break;
        }
        std::uint32_t const b2 = static_cast<unsigned char>(*first++);
        put(alphabet[b0 >> 2], true);
        put(alphabet[((b0 & 0x03) << 4) | (b1 >> 4)], true);
        put(alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)], true);
        put(alphabet[b2 & 0x3F], true);
    }
    return out;
}

template <class InputIt, class OutputIt>
OutputIt base64DecodeWith(std::array<unsigned char, 128> const& map, InputIt first, InputIt last, OutputIt out)
{
    std::uint32_t values[4];
    int pending = 0;
    for (; first != last; ++first) {
        auto const byte = static_cast<unsigned char>(*first);
        unsigned char const value = byte < 0x80 ? map[byte] : 255;
        if (value == 65)
            continue;
        if (value > 63)
            break;
        values[pending++] = value;
        if (pending == 4) {
            *out++ = static_cast<char>((values[0] << 2) | (values[1] >> 4));
            *out++ = static_cast<char>(((values[1] & 0x0F) << 4) | (values[2] >> 2));
            *out++ = static_cast<char>(((values[2] & 0x03) << 6) | values[3]);
            pending = 0;
        }
    }
    if (pending >= 2)
        *out++ = static_cast<char>((values[0] << 2) | (values[1] >> 4));
    if (pending == 3)
        *out++ = static_cast<char>(((values[1] & 0x0F) << 4) | (values[2] >> 2));
    return out;
}

} // namespace detail

class Base64 {
public:
    static char const b64BitsToChar[65];
    static char const b64UrlBitsToChar[65];

    // Appends the text; with lineBreaks, CR LF after every 76 characters.
    static void encode(void const* bytes, std::size_t length, std::string& output, bool lineBreaks = false);
    static void encode(unsigned char const* bytes, std::size_t length, std::string& output, bool lineBreaks = false);
    static void encode(std::string const& input, std::string& output, bool lineBreaks = false);
    static std::string encode(std::string const& input, bool lineBreaks = false);

    // Appends the decoded bytes.
    static void decode(char const* text, std::size_t length, std::string& output);
    static void decode(std::string const& text, std::string& output);
    static std::string decode(std::string const& text);

    // The table value of a character: 0..63, 64 for '=', 65 for whitespace, 255 otherwise.
    static unsigned char b64CharToBits(char c);
    static unsigned char b64UrlCharToBits(char c);
};

template <class InputIt, class OutputIt>
OutputIt base64Encode(InputIt first, InputIt last, OutputIt out, std::size_t lineLength = 0)
{
    return detail::base64EncodeWith(Base64::b64BitsToChar, first, last, out, lineLength);
}

template <class InputIt, class OutputIt>
OutputIt base64UrlEncode(InputIt first, InputIt last, OutputIt out, std::size_t lineLength = 0)
{
    return detail::base64EncodeWith(Base64::b64UrlBitsToChar, first, last, out, lineLength);
}

template <class InputIt, class OutputIt>
OutputIt base64Decode(InputIt first, InputIt last, OutputIt out)
{
    return detail::base64DecodeWith(detail::base64Map, first, last, out);
}

template <class InputIt, class OutputIt>
OutputIt base64UrlDecode(InputIt first, InputIt last, OutputIt out)
{
    return detail::base64DecodeWith(detail::base64UrlMap, first, last, out);
}

} // namespace zt
