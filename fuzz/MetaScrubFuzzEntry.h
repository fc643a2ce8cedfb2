#pragma once

// Entry function of the fuzz target over meta value scrubbing: every text or binary value a parser
// takes from a session's payload passes through it before it enters the session. Shared with the
// test that replays its corpus.

#include "FuzzFinding.h"

#include "ZtCore/UTF8.h"
#include "ZtParse/MetaScrub.h"

#include <string>
#include <string_view>

namespace zt::fuzz {

// The selector picks the key: bit 0 binary, bit 1 a converted Latin-1 value, the rest the maximum
// length (255 stands for the largest value length).
inline void fuzzMetaScrub(std::string const& bytes)
{
    Selected const input = select(bytes);
    uint16_t const maxLength = input.selector == 255 ? scrub::MAX_VALUE : static_cast<uint16_t>(input.selector * 3);
    bool const binary = (input.selector & 1) != 0;
    if ((input.selector & 2) != 0) {
        std::string const converted = scrub::convert(input.data, maxLength, "ISO-8859-1");
        if (converted.size() > maxLength) {
            finding("a converted value is longer than its key allows");
        }
        if (!ValidateUTF8(converted.data(), converted.data() + converted.size())) {
            finding("a converted value is no UTF-8");
        }
        return;
    }
    std::string_view const out = scrub::scrubValue(input.data, maxLength, binary);
    if (out.size() > maxLength || out.data() < input.data.data() ||
        out.data() + out.size() > input.data.data() + input.data.size()) {
        finding("a scrubbed value is not a part of its input within the key's length");
    }
    if (binary) {
        return;
    }
    for (char c : out) {
        if (static_cast<unsigned char>(c) < 32 && c != '\t') {
            finding("a control byte stayed in a text value");
        }
    }
    if (!out.empty() && (scrub::isBlank(out.front()) || scrub::isBlank(out.back()))) {
        finding("a text value keeps blanks at an end");
    }
    bool const validIn = ValidateUTF8(input.data.data(), input.data.data() + input.data.size());
    if (validIn && !ValidateUTF8(out.data(), out.data() + out.size())) {
        finding("a cut left a valid UTF-8 value ending inside a code point");
    }
}

} // namespace zt::fuzz
