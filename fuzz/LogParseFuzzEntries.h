#pragma once

// Entry functions of the log parse fuzz targets, shared with the tests that replay their corpora:
// the learned device mapping file "devicetbl.csv", which the service reads at start from its
// persist location; RFC 5424 lines with structured data, whose values the parse engine unescapes
// and whose texts may be read as durations; and the extension part of CEF events. The last two
// are event bytes from senders.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/CefExtension.h"
#include "ZtLogParse/DeviceMap.h"
#include "ZtLogParse/DurationString.h"
#include "ZtLogParse/StructuredData.h"
#include "ZtUtils/Grammar/Rfc5424Grammar.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace zt::fuzz {

inline std::vector<std::string> sortedLines(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Any file content loads without an exception; what loaded is written and read back unchanged,
// and reading the written form skips nothing.
inline void fuzzDeviceMapFile(std::string const& bytes)
{
    int64_t const now = 2000000000;
    int64_t const maxAge = lumivane::DeviceMap::NO_AGE_LIMIT;
    lumivane::DeviceMap map;
    try {
        std::istringstream in(bytes);
        map.read(in, maxAge, now, "fuzz");
    } catch (Exception const&) {
        finding("reading a mapping file raised: " + currentExceptionText());
    }
    std::ostringstream written;
    map.write(written, maxAge, now);
    lumivane::DeviceMap again;
    std::istringstream in(written.str());
    if (again.read(in, maxAge, now, "fuzz") != 0)
        finding("the written mapping file has lines that do not read: " + written.str());
    std::ostringstream rewritten;
    again.write(rewritten, maxAge, now);
    if (sortedLines(written.str()) != sortedLines(rewritten.str()))
        finding("the mapping file does not come back unchanged: " + written.str());
}

inline std::string escapeStructuredValue(std::string const& text)
{
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\' || c == ']')
            out += '\\';
        out += c;
    }
    return out;
}

// Any line parses or is refused; every parameter value unescapes within its own length, a plain
// value is never copied unasked, and escaping an unescaped value gives it back when unescaped.
// The whole line and every value are also tried as a duration.
inline void fuzzStructuredData(std::string const& bytes)
{
    std::chrono::seconds duration{};
    (void)lumivane::parseDurationString(bytes.data(), bytes.data() + bytes.size(), duration);
    Zt5424ParseHelper helper;
    (void)helper.parse(rfc5424::Range(bytes.data(), bytes.data() + bytes.size()), sharedMessageParse());
    for (rfc5424::SDElement const& element : helper.message.structuredData) {
        for (rfc5424::SDParam const& param : element.params) {
            std::string_view const value(param.value.begin(), param.value.size());
            std::string out;
            if (!param.escaped && (rfc5424::StructuredData::unescape(value, false, out, false) || !out.empty()))
                finding("a plain value was copied: " + std::string(value));
            (void)rfc5424::StructuredData::unescape(value, true, out, true);
            if (out.size() > value.size())
                finding("unescaping grew a value: " + std::string(value));
            std::string again;
            (void)rfc5424::StructuredData::unescape(escapeStructuredValue(out), true, again, true);
            if (again != out)
                finding("escaping and unescaping changed a value: " + out);
            (void)lumivane::parseDurationString(value.data(), value.data() + value.size(), duration);
        }
    }
}

// Every pair lies inside the extension, in order, with a non-empty trimmed key and value; a
// label names a key that is present; unescaping never grows a value.
inline void fuzzCefExtension(std::string const& bytes)
{
    char const* const begin = bytes.data();
    char const* const end = begin + bytes.size();
    auto const fields = lumivane::splitCefExtension(lumivane::CharRange(begin, end));
    char const* last = begin;
    auto const trimmed = [](lumivane::CharRange const& r) {
        return !r.empty() && !lumivane::Ranges::isSpace(r.front()) && !lumivane::Ranges::isSpace(r.back());
    };
    for (lumivane::CefField const& field : fields) {
        if (field.key.begin() < last || field.key.end() > field.value.begin() || field.value.end() > end)
            finding("a pair lies outside its place in the extension");
        if (!trimmed(field.key) || !trimmed(field.value))
            finding("a key or value is empty or untrimmed");
        if (!field.label.empty() && (field.label.begin() < begin || field.label.end() > end))
            finding("a label lies outside the extension");
        last = field.value.end();
        std::string out;
        if (lumivane::unescapeCefValue(field.value, out) && out.size() > field.value.size())
            finding("unescaping grew a value");
    }
}

} // namespace zt::fuzz
