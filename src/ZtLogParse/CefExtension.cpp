#include "ZtLogParse/CefExtension.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace zt::lumivane {

std::pair<char const*, char const*> findEquals(char const* begin, char const* end)
{
    char const* keyStart = begin;
    char const* pos = begin;
    for (;;) {
        pos = std::find_if(pos, end, [](char c) { return c == ' ' || c == '='; });
        if (pos == end) {
            break;
        }
        if (*pos == ' ') {
            ++pos;
            if (pos != end && *pos != ' ' && *pos != '=') {
                keyStart = pos;
            }
            continue;
        }
        if (pos == keyStart || pos[-1] != '\\') {
            break;
        }
        ++pos; // an escaped "\=" belongs to the key
    }
    if (pos == end) {
        keyStart = end;
    }
    return {keyStart, pos};
}

std::vector<CefField> splitCefExtension(CharRange extension)
{
    std::vector<CefField> fields;
    char const* const end = extension.end();
    auto [keyStart, equals] = findEquals(extension.begin(), end);
    while (keyStart != end && equals != end) {
        CharRange key = Ranges::trim(CharRange(keyStart, equals));
        char const* const valueStart = equals + 1;
        char const* const space = std::find(valueStart, end, ' ');
        char const* nextKey = end;
        char const* nextEquals = end;
        if (space != end) {
            std::tie(nextKey, nextEquals) = findEquals(space, end);
        }
        CharRange value = Ranges::trim(CharRange(valueStart, nextKey));
        if (!key.empty() && !value.empty()) {
            fields.push_back({key, value, false, {}});
        }
        keyStart = nextKey;
        equals = nextEquals;
    }
    std::map<std::string_view, std::vector<size_t>> index;
    for (size_t i = 0; i < fields.size(); ++i) {
        index[std::string_view(fields[i].key.begin(), fields[i].key.size())].push_back(i);
    }
    static constexpr std::string_view LABEL = "Label";
    for (CefField& field : fields) {
        std::string_view const key(field.key.begin(), field.key.size());
        if (key.size() <= LABEL.size() || key.substr(key.size() - LABEL.size()) != LABEL) {
            continue;
        }
        auto const base = index.find(key.substr(0, key.size() - LABEL.size()));
        if (base == index.end()) {
            continue;
        }
        field.isLabel = true;
        for (size_t const i : base->second) {
            fields[i].label = field.value;
        }
    }
    return fields;
}

bool unescapeCefValue(CharRange value, std::string& out)
{
    char const* at = value.begin();
    char const* const end = value.end();
    char const* backslash = std::find(at, end, '\\');
    if (backslash == end) {
        return false;
    }
    std::string text;
    text.reserve(value.size());
    while (backslash != end) {
        text.append(at, backslash);
        char const* const next = backslash + 1;
        if (next == end) {
            text += '\\';
            at = end;
            break;
        }
        if (std::string_view("+|\\=nr").find(*next) == std::string_view::npos) {
            text += '\\';
        }
        text += *next == 'n' || *next == 'r' ? ' ' : *next;
        at = next + 1;
        backslash = std::find(at, end, '\\');
    }
    text.append(at, end);
    CharRange const trimmed = Ranges::trim(CharRange(text.data(), text.data() + text.size()));
    out.assign(trimmed.begin(), trimmed.end());
    return true;
}

} // namespace zt::lumivane
