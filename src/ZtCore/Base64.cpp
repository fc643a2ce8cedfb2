#include "ZtCore/Base64.h"

#include <array>
#include <iterator>

namespace zt {

namespace detail {

namespace {

constexpr std::array<unsigned char, 128> makeMap(char const* alphabet)
{
    std::array<unsigned char, 128> map{};
    for (auto& entry : map)
        entry = 255;
    for (unsigned char i = 0; i < 64; ++i)
        map[static_cast<unsigned char>(alphabet[i])] = i;
    map['='] = 64;
    map['\t'] = 65;
    map['\n'] = 65;
    map['\r'] = 65;
    map[' '] = 65;
    return map;
}

} // namespace

// Declared extern in the header, so these keep external linkage.
constexpr std::array<unsigned char, 128> base64Map =
    makeMap("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
constexpr std::array<unsigned char, 128> base64UrlMap =
    makeMap("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");

} // namespace detail

char const Base64::b64BitsToChar[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
char const Base64::b64UrlBitsToChar[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

void Base64::encode(void const* bytes, std::size_t length, std::string& output, bool lineBreaks)
{
    std::size_t const lineLength = lineBreaks ? 76 : 0;
    std::size_t const chars = (length + 2) / 3 * 4;
    output.reserve(output.size() + chars + (lineBreaks ? chars / 76 * 2 : 0));
    auto const* data = static_cast<unsigned char const*>(bytes);
    base64Encode(data, data + length, std::back_inserter(output), lineLength);
}

void Base64::encode(unsigned char const* bytes, std::size_t length, std::string& output, bool lineBreaks)
{
    encode(static_cast<void const*>(bytes), length, output, lineBreaks);
}

void Base64::encode(std::string const& input, std::string& output, bool lineBreaks)
{
    encode(input.data(), input.size(), output, lineBreaks);
}

std::string Base64::encode(std::string const& input, bool lineBreaks)
{
    std::string output;
    encode(input, output, lineBreaks);
    return output;
}

void Base64::decode(char const* text, std::size_t length, std::string& output)
{
    output.reserve(output.size() + length / 4 * 3);
    base64Decode(text, text + length, std::back_inserter(output));
}

void Base64::decode(std::string const& text, std::string& output)
{
    decode(text.data(), text.size(), output);
}

std::string Base64::decode(std::string const& text)
{
    std::string output;
    decode(text, output);
    return output;
}

unsigned char Base64::b64CharToBits(char c)
{
    auto const byte = static_cast<unsigned char>(c);
    return byte < 0x80 ? detail::base64Map[byte] : 255;
}

unsigned char Base64::b64UrlCharToBits(char c)
{
    auto const byte = static_cast<unsigned char>(c);
    return byte < 0x80 ? detail::base64UrlMap[byte] : 255;
}

} // namespace zt
