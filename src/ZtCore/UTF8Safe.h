#pragma once

// Repair of arbitrary bytes into valid UTF-8 of bounded length: a faithful Windows-1252 reading
// when every byte has one, else a lossy ASCII filter. Valid UTF-8 is never touched.

#include "ZtCore/UTF8.h"

#include <iterator>
#include <string>
#include <string_view>

namespace zt {

namespace utils {

// UTF-8 of the Windows-1252 characters 0x7F..0x9F; empty where the byte has none.
extern std::string_view const cp1252Table[33];

// Writes one byte read as Latin-1 (20-7E as is, A0-FF as two bytes); returns true when the byte
// cannot be converted (controls, 7F-9F).
template <class Output>
bool latin1ConversionPredicate(char byte, Output out)
{
    auto const b = static_cast<unsigned char>(byte);
    if (b >= 0x20 && b <= 0x7E) {
        *out++ = byte;
        return false;
    }
    if (b >= 0xA0) {
        *out++ = static_cast<char>(0xC0 | (b >> 6));
        *out++ = static_cast<char>(0x80 | (b & 0x3F));
        return false;
    }
    return true;
}

// Writes one byte read as Windows-1252; returns true when the byte cannot be converted.
template <class Output>
bool cp1252ConversionPredicate(char byte, Output out)
{
    auto const b = static_cast<unsigned char>(byte);
    if (b < 0x7F || b > 0x9F)
        return latin1ConversionPredicate<Output>(byte, out);
    std::string_view const utf8 = cp1252Table[b - 0x7F];
    if (utf8.empty())
        return true;
    for (char c : utf8)
        *out++ = c;
    return false;
}

} // namespace utils

// Converts Windows-1252 bytes; stops at the first unconvertible byte and returns false (what was
// written stays written).
template <class Iterator, class Output>
bool CP1252ToUTF8(Iterator first, Iterator last, Output out)
{
    for (; first != last; ++first) {
        // By reference, so that plain pointer outputs advance across bytes.
        if (utils::cp1252ConversionPredicate<Output&>(*first, out))
            return false;
    }
    return true;
}

// One byte per input byte: 0x20..0x7F kept, anything else '?'.
template <class Iterator, class Output>
void FilterNonASCII(Iterator first, Iterator last, Output out)
{
    for (; first != last; ++first)
        *out++ = utils::filterASCIITransform(*first);
}

// The repair without the validity test; output is replaced by at most maxSize bytes of valid UTF-8.
template <class Iterator>
void MakeUTF8Safe(Iterator first, Iterator last, std::string& output, unsigned long maxSize)
{
    if (!CP1252ToUTF8(first, last, std::back_inserter(output))) {
        output.clear();
        FilterNonASCII(first, last, std::back_inserter(output));
    }
    if (output.size() > maxSize)
        output.resize(maxSize);
    // Drop a character cut by the limit.
    std::size_t begin = output.size();
    while (begin > 0 && !isUtf8CodePointBegin(output[begin - 1]))
        --begin;
    if (begin == 0) {
        output.clear();
        return;
    }
    --begin;
    if (!ValidateUTF8(output.data() + begin, output.data() + output.size()))
        output.resize(begin);
}

// Returns false and leaves output alone when input is valid UTF-8; otherwise writes the repaired
// text into output (passed empty) and returns true.
template <class Range>
bool MakeUTF8Safe(Range const& input, std::string& output, unsigned long maxSize)
{
    if (ValidateUTF8(input.begin(), input.end()))
        return false;
    output.reserve(static_cast<std::size_t>(std::distance(input.begin(), input.end())));
    MakeUTF8Safe(input.begin(), input.end(), output, maxSize);
    return true;
}

} // namespace zt
