#pragma once

// Entry functions of the fuzz targets over text forms of the foundation: the parameter list's text and
// JSON forms, typed values parsed from text, and the XML loader. Shared with the tests that replay
// their corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtUtils/Values/Field.h"
#include "ZtUtils/Values/Variant.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace zt::fuzz {

// Every format a value can be parsed in, chosen by the first byte of a typed value input.
inline constexpr ZtVariantFormat textFormats[] = {
    ztUndefined, ztInt8,   ztUInt8,   ztInt16,     ztUInt16,    ztInt32,  ztUInt32, ztInt64,
    ztUInt64,    ztUInt128, ztFloat32, ztFloat64,  ztTimeT,     ztDayOfWeek, ztHourOfDay, ztBinary,
    ztText,      ztIPv4,   ztIPv6,    ztMAC,       ztIPv4CIDR,  ztRtp,
};

// Well-formed UTF-8 as JSON text requires it: the validator of stored text passes overlong forms
// and surrogates, which the JSON writer escapes byte by byte.
inline bool wellFormedUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto const lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t const length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (lead < 0xC2 || lead > 0xF4 || i + length > text.size())
            return false;
        unsigned const low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        unsigned const high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        for (std::size_t k = 1; k < length; ++k) {
            auto const next = static_cast<unsigned char>(text[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return false;
        }
        i += length;
    }
    return true;
}

// The parameter list's text forms (selector even) or its JSON form (odd). A list read from text must
// come back unchanged through both written text forms.
inline void fuzzStringParams(std::string const& bytes)
{
    Selected const input = select(bytes);
    std::string const text(input.data);
    StringParams params;
    if (input.selector % 2 == 0) {
        try {
            if (input.selector % 4 == 0)
                params.parse(text);
            else
                params.oldDecode(text);
        } catch (Exception const&) {
            // Pairs read before a bad escape stay: they are checked below like a whole list.
        }
        for (char const divider : {' ', '\n', '\t'}) {
            for (bool const escapeNonAscii : {false, true}) {
                std::string const written = escapeNonAscii ? params.encodeEscNonAscii(divider) : params.encode(divider);
                StringParams again;
                try {
                    again.parse(written);
                } catch (Exception const&) {
                    finding("the written text form does not parse: " + written);
                }
                if (!(again == params))
                    finding("the text form does not come back unchanged: " + written);
            }
        }
    } else {
        try {
            params.decodeJson(text);
        } catch (Exception const&) {
            return;
        }
    }
    // Our own JSON must always read back, with the same names in the same order.
    std::string const json = params.encodeJson(input.selector % 8 >= 4);
    StringParams fromJson;
    try {
        fromJson.decodeJson(json);
    } catch (Exception const&) {
        finding("the written JSON form does not read back: " + json);
    }
    if (fromJson.size() != params.size())
        finding("the JSON form changes the number of pairs: " + json);
    // JSON text is UTF-8: other bytes come back as the characters of their code points.
    for (std::size_t i = 0; i < params.size(); ++i) {
        std::string const& name = params.name(i);
        if (fromJson.name(i) != name && wellFormedUtf8(name))
            finding("the JSON form changes a name: " + json);
    }
    // Typed reads of every value either convert or refuse with the system's error.
    for (auto const& [name, value] : params) {
        try {
            std::int32_t i32 = 0;
            params.get(name, i32);
        } catch (Exception const&) {
        }
        try {
            unsigned long long u64 = 0;
            params.get(name, u64);
        } catch (Exception const&) {
        }
        try {
            bool flag = false;
            params.get(name, flag);
        } catch (Exception const&) {
        }
    }
}

// A value parsed from text in the format the first byte chooses, or with the format guessed. A value
// that parses must give a text that parses back to the same value; parseString never throws.
inline void fuzzVariantText(std::string const& bytes)
{
    Selected const input = select(bytes);
    ZtVariantFormat const format = textFormats[input.selector % std::size(textFormats)];
    std::string const text(input.data);

    Variant quiet;
    try {
        (void)quiet.parseString(text.data(), text.size(), format);
        (void)quiet.setValueNoThrow(text.data(), text.size(), format);
        (void)quiet.fillVariantNoThrow(text.data(), text.size(), format);
    } catch (...) {
        finding("a parse that never throws threw: " + currentExceptionText());
    }

    Variant value;
    try {
        value = format == ztUndefined ? Variant(text, true) : Variant(text, format);
    } catch (Exception const&) {
        return;
    }
    try {
        Field field(1, "fuzz", value, 1, 2, 3, 0);
        MakeUTF8Safe(field);
    } catch (Exception const&) {
    }
    std::string written;
    try {
        Variant::getValueText(value.format(), value.size(), value.getZtValue(), written);
    } catch (Exception const&) {
        finding("a parsed value has no text form");
    }
    // Floating point text is rounded, Text values are their bytes, and a day is written by its
    // (translated) name but read as its number.
    ZtVariantFormat const parsed = value.format();
    if (parsed == ztFloat32 || parsed == ztFloat64 || parsed == ztText || parsed == ztDayOfWeek)
        return;
    // Seconds outside the calendar (years 1400 to 9999) are no date: their text is empty.
    if (parsed == ztTimeT && written.empty())
        return;
    Variant again;
    try {
        again = Variant(written, parsed);
    } catch (Exception const&) {
        finding("the text of a parsed value does not parse back: " + written);
    }
    if (again.format() != parsed || again.compare(value) != 0)
        finding("the text of a parsed value parses to another value: " + written);
}

inline std::string withoutWhiteSpace(std::string text)
{
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    return text;
}

// The XML loader. A loaded document must write out a text that loads again and writes the same.
inline void fuzzXml(std::string const& text)
{
    auto document = XmlDocument::create();
    try {
        document->load(text);
    } catch (Exception const&) {
        return;
    }
    std::string written;
    document->xml(written, 0, true);
    std::string copied;
    document->clone()->xml(copied, 0, true);
    if (copied != written)
        finding("a copy writes another text");
    auto again = XmlDocument::create();
    try {
        again->load(written);
    } catch (Exception const& e) {
        finding("the written XML does not load again: " + e.message());
    }
    // A text that shares an element with other children comes back with the writer's indentation
    // and line breaks added (each round adds them again), so the texts are compared without white space.
    std::string rewritten;
    again->xml(rewritten, 0, true);
    if (withoutWhiteSpace(rewritten) != withoutWhiteSpace(written))
        finding("the written XML changes when loaded again");
    if (XmlElement const* root = document->getDocumentElement())
        (void)document->getElementsByTagName(root->getNodeNameRef(), 64);
}

} // namespace zt::fuzz
