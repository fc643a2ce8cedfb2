#include "ZtData/Rules/QueryParameters.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zt {

namespace {

[[noreturn]] void invalidFlags(std::string const& option)
{
    ThrowException(LogicError(fi18n("Invalid flags option %1%", option), "SDK", 111), __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

std::uint32_t QueryParameters::parseFlags(std::string const& text)
{
    if (text.empty())
        return 0;
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // A number beyond 32 bits is refused rather than cut.
        std::uint32_t value = 0;
        auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
            invalidFlags(text);
        return value;
    }
    std::uint32_t flags = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t const comma = std::min(text.find(',', start), text.size());
        std::string part;
        for (std::size_t i = start; i < comma; ++i) {
            char const c = text[i];
            if (c != '_' && c != '-' && c != ' ')
                part += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (!part.empty()) {
            if (part.find("querylog") != std::string::npos)
                flags |= FLAG_QUERY_LOG;
            else if (part.find("experimental") != std::string::npos)
                flags |= FLAG_EXPERIMENTAL;
            else
                invalidFlags(text.substr(start, comma - start));
        }
        start = comma + 1;
    }
    return flags;
}

} // namespace zt
