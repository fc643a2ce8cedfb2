#include "ZtLogParse/ScannerType.h"

#include <array>
#include <cctype>
#include <cstddef>

namespace zt::lumivane {

namespace {

constexpr std::array<char const*, 9> scannerTypeNames = {"PARSERULESCAN",
                                                         "DOMAINSCAN",
                                                         "EMAILSCAN",
                                                         "INTERNETTIMESTAMPSCAN",
                                                         "IPSCAN",
                                                         "IPV6SCAN",
                                                         "SYSLOGTIMESTAMPSCAN",
                                                         "URLSCAN",
                                                         "Scanners"};

bool scannerNameEqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

template <typename Equal>
ScannerType findScannerType(std::string_view name, Equal const& equal)
{
    for (std::size_t index = 0; index < scannerTypeNames.size(); ++index)
        if (equal(name, std::string_view(scannerTypeNames[index])))
            return static_cast<ScannerType>(index);
    return ScannerType::NONE;
}

} // namespace

char const* scannerTypeName(ScannerType type)
{
    auto const index = static_cast<std::size_t>(type);
    return index < scannerTypeNames.size() ? scannerTypeNames[index] : "";
}

ScannerType scannerTypeFromName(std::string_view name)
{
    return findScannerType(name, [](std::string_view a, std::string_view b) { return a == b; });
}

ScannerType scannerTypeFromNameIgnoringCase(std::string_view name)
{
    return findScannerType(name, scannerNameEqualsIgnoringCase);
}

} // namespace zt::lumivane
