#include "ZtCore/AuditSchema.h"

#include <array>
#include <utility>

namespace zt::audit {

namespace {

std::string const g_none;

struct FieldInfo {
    int number;
    std::string name;
};

std::array<FieldInfo, 18> const g_recordFields{{
    {1, "category"},
    {2, "severity"},
    {3, "sourceAddress"},
    {4, "transportProtocol"},
    {5, "destinationAddress"},
    {6, "sessionId"},
    {7, "scope"},
    {8, "operation"},
    {9, "parameters"},
    {10, "outcome"},
    {11, "key"},
    {12, "value"},
    {13, "text"},
    {14, "identity"},
    {15, "userRole"},
    {16, "userGroup"},
    {30, "userAgent"},
    {31, "referrerURL"},
}};

std::array<std::pair<std::string, std::string>, 4> const g_headerFields{{
    {"deviceVendor", "Ybn"},
    {"deviceProduct", "Kestrovane"},
    {"deviceVersion", ""},
    {"deviceService", ""},
}};

std::array<std::string, 9> const g_categories{
    "GENERIC", "SECURITY", "MANAGEMENT", "CONFIGURATION", "DATA_ACCESS",
    "CONNECTION", "AUTHENTICATION", "CRYPTO", "SYSTEM",
};

} // namespace

std::string const& recordFieldName(int number)
{
    for (auto const& field : g_recordFields)
        if (field.number == number)
            return field.name;
    return g_none;
}

std::string const& headerFieldName(int number)
{
    return number >= 1 && number <= 4 ? g_headerFields[number - 1].first : g_none;
}

std::string const& headerFieldDefault(int number)
{
    return number >= 1 && number <= 4 ? g_headerFields[number - 1].second : g_none;
}

std::string const& categoryName(int value)
{
    return value >= 0 && value <= 8 ? g_categories[value] : g_none;
}

std::optional<int> categoryValue(std::string const& name)
{
    for (std::size_t i = 0; i < g_categories.size(); ++i)
        if (g_categories[i] == name)
            return static_cast<int>(i);
    return std::nullopt;
}

} // namespace zt::audit
