#include "ZtParse/TokenParser.h"

#include <algorithm>
#include <cstring>

namespace zt {

void TokenParser::foundBegin(SessionData* session, StreamData* stream)
{
    reset();
    _session = session;
    _stream = stream;
}

void TokenParser::foundEnd()
{
    _session = nullptr;
    _stream = nullptr;
}

char const* TokenParser::search(char const* bytes, char c, size_t length)
{
    if (bytes == nullptr) {
        return nullptr;
    }
    return static_cast<char const*>(std::memchr(bytes, c, length));
}

char const* TokenParser::search(char const* bytes, char const* text, size_t length)
{
    if (bytes == nullptr || text == nullptr) {
        return nullptr;
    }
    std::string_view const haystack(bytes, length);
    size_t const at = haystack.find(text);
    return at == std::string_view::npos ? nullptr : bytes + at;
}

size_t TokenParser::charsLeft(char const* start, char const* position, size_t length)
{
    return position < start + length ? static_cast<size_t>(start + length - position) : 0;
}

void TokenParser::substring(std::string& text, size_t position, size_t count)
{
    if (position >= text.size()) {
        text.clear();
        return;
    }
    text = text.substr(position, count);
}

void TokenParser::substring(std::string const& source, std::string& target, size_t position, size_t count,
                            bool append)
{
    if (position >= source.size()) {
        if (!append) {
            target.clear();
        }
        return;
    }
    if (append) {
        target.append(source, position, count);
    } else {
        target.assign(source, position, count);
    }
}

void TokenParser::trimEnd(std::string& text, size_t count)
{
    text.resize(text.size() > count ? text.size() - count : 0);
}

int TokenParser::compare(char const* bytes, char const* text, size_t length, bool caseSensitive)
{
    if (bytes == nullptr || text == nullptr) {
        return bytes == text ? 0 : (text == nullptr ? 1 : -1);
    }
    for (size_t i = 0; i < length; ++i) {
        unsigned char a = static_cast<unsigned char>(bytes[i]);
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (!caseSensitive) {
            a = (a >= 'A' && a <= 'Z') ? a + 32 : a;
            b = (b >= 'A' && b <= 'Z') ? b + 32 : b;
        }
        if (a != b) {
            return a < b ? -1 : 1;
        }
        if (b == 0) {
            break;
        }
    }
    return 0;
}

void TokenParser::extractLine(char const* bytes, size_t length, std::string& target)
{
    target.clear();
    if (bytes != nullptr && length != 0) {
        target.assign(bytes, length);
    }
}

void TokenParser::extractDelim(char const* bytes, size_t length, std::string& first, std::string& second,
                               char delimiter, bool wholeWhenMissing)
{
    first.clear();
    second.clear();
    char const* at = search(bytes, delimiter, length);
    if (at != nullptr) {
        first.assign(bytes, at);
        second.assign(at + 1, bytes + length);
    } else if (wholeWhenMissing && bytes != nullptr) {
        first.assign(bytes, length);
    }
}

void TokenParser::extractDelim(char const* bytes, size_t length, std::string& target, char delimiter, bool before,
                               bool wholeWhenMissing)
{
    target.clear();
    char const* at = search(bytes, delimiter, length);
    if (at != nullptr) {
        if (before) {
            target.assign(bytes, at);
        } else {
            target.assign(at + 1, bytes + length);
        }
    } else if (wholeWhenMissing && bytes != nullptr) {
        target.assign(bytes, length);
    }
}

void TokenParser::extractBetween(char const* bytes, size_t length, std::string& target, char opening, char closing,
                                 bool wholeWhenMissing)
{
    target.clear();
    char const* open = search(bytes, opening, length);
    char const* close = open == nullptr ? nullptr : search(open + 1, closing, charsLeft(bytes, open + 1, length));
    if (close != nullptr) {
        target.assign(open + 1, close);
    } else if (wholeWhenMissing && bytes != nullptr) {
        target.assign(bytes, length);
    }
}

void TokenParser::extractBetween(char const* bytes, size_t length, std::string& target, char const* opening,
                                 uint32_t openingLength, char const* closing, uint32_t /*closingLength*/,
                                 bool wholeWhenMissing)
{
    target.clear();
    char const* open = search(bytes, opening, length);
    char const* from = nullptr;
    char const* close = nullptr;
    if (open != nullptr) {
        // An opening length beyond the bytes is cut to them rather than read past them.
        from = open + std::min<size_t>(openingLength, charsLeft(bytes, open, length));
        close = search(from, closing, charsLeft(bytes, from, length));
    }
    if (close != nullptr) {
        target.assign(from, close);
    } else if (wholeWhenMissing && bytes != nullptr) {
        target.assign(bytes, length);
    }
}

} // namespace zt
