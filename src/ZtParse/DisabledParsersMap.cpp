#include "ZtParse/DisabledParsersMap.h"

#include "ZtParse/CommaList.h"

#include <vector>

namespace zt {

namespace {

std::string trimmed(std::string_view text)
{
    TrimWhitespace(text);
    return std::string(text);
}

// Splits at commas outside brackets.
std::vector<std::string> items(std::string const& text)
{
    std::vector<std::string> out;
    std::string current;
    int depth = 0;
    for (char c : text) {
        if (c == '[') {
            ++depth;
        } else if (c == ']' && depth > 0) {
            --depth;
        }
        if (c == ',' && depth == 0) {
            out.push_back(trimmed(current));
            current.clear();
        } else {
            current += c;
        }
    }
    out.push_back(trimmed(current));
    return out;
}

} // namespace

DisabledParsersMap::DisabledParsersMap(std::string const& text)
{
    for (auto const& item : items(text)) {
        if (item.empty()) {
            continue;
        }
        size_t const open = item.find('[');
        if (open == std::string::npos) {
            _parsers.insert(item);
            continue;
        }
        std::string const parser = trimmed(item.substr(0, open));
        size_t const close = item.find(']', open);
        std::string const keys = item.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        for (std::string const& key : splitCommaList(keys)) {
            size_t const colon = key.find(':');
            if (colon != std::string::npos && key.substr(colon + 1) == "transient") {
                _transientKeys[parser].insert(key.substr(0, colon));
            } else {
                _disabledKeys[parser].insert(key.substr(0, colon));
            }
        }
    }
}

bool DisabledParsersMap::isDisabled(std::string const& parser, std::string const& meta) const
{
    if (_parsers.count(parser) != 0) {
        return true;
    }
    if (meta.empty()) {
        return false;
    }
    auto it = _disabledKeys.find(parser);
    return it != _disabledKeys.end() && it->second.count(meta) != 0;
}

bool DisabledParsersMap::isTransient(std::string const& parser, std::string const& meta) const
{
    auto it = _transientKeys.find(parser);
    return it != _transientKeys.end() && it->second.count(meta) != 0;
}

} // namespace zt
