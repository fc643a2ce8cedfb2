#include "ZtParse/MetaScrub.h"

#include <boost/locale/encoding.hpp>

#include <algorithm>

namespace zt::scrub {

bool isBlank(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

namespace {

std::string_view trimEnd(std::string_view text)
{
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view trimStart(std::string_view text)
{
    while (!text.empty() && isBlank(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    return text;
}

uint32_t announced(unsigned char lead)
{
    if (lead < 0x80) {
        return 0;
    }
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 3;
    }
    if (lead >= 0xF8 && lead <= 0xFB) {
        return 4;
    }
    return 5; // 0xFC, 0xFD
}

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

} // namespace

std::string_view dropCutSequence(std::string_view text)
{
    size_t end = text.size();
    uint32_t continuations = 0;
    while (continuations < 4 && end > 0 && isContinuation(static_cast<unsigned char>(text[end - 1]))) {
        --end;
        ++continuations;
    }
    if (end == 0) {
        return text;
    }
    auto const lead = static_cast<unsigned char>(text[end - 1]);
    bool const isLead = lead < 0x80 || (lead >= 0xC0 && lead <= 0xFD);
    if (isLead && continuations < announced(lead)) {
        return text.substr(0, end - 1);
    }
    return text;
}

std::string_view scrubValue(std::string_view value, uint16_t maxLength, bool binary)
{
    if (binary) {
        return value.substr(0, maxLength);
    }
    value = trimStart(value);
    bool const cut = value.size() > maxLength;
    value = value.substr(0, maxLength);
    auto const control =
        std::find_if(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 32 && c != 9; });
    value = value.substr(0, static_cast<size_t>(control - value.begin()));
    value = trimEnd(value);
    // Any cut may end inside a code point, whatever the key's maximum length.
    if (cut || value.size() == MAX_VALUE) {
        value = trimEnd(dropCutSequence(value));
    }
    return value;
}

std::string convert(std::string_view bytes, uint32_t maxLength, std::string const& charset)
{
    std::string out;
    try {
        out = boost::locale::conv::to_utf<char>(bytes.data(), bytes.data() + bytes.size(), charset,
                                                boost::locale::conv::skip);
    } catch (std::exception const&) {
        // An unknown character set converts to nothing rather than failing the session.
        return {};
    }
    std::string_view text = trimEnd(trimStart(out));
    if (text.size() > maxLength) {
        size_t at = maxLength;
        while (at > 0) {
            auto const c = static_cast<unsigned char>(text[at]);
            if (!isContinuation(c) && c != 0xFE && c != 0xFF) {
                break;
            }
            --at;
        }
        text = text.substr(0, at);
    }
    return std::string(text);
}

} // namespace zt::scrub
