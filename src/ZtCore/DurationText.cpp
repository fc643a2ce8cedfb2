#include "ZtCore/DurationText.h"

#include "ZtCore/ZtI18n.h"

namespace zt {

std::string convertSecsToText(std::uint64_t seconds)
{
    struct Unit {
        std::uint64_t count;
        char const* singular;
        char const* plural;
    } const units[] = {
        {seconds / 604800, "%1% week", "%1% weeks"},   {seconds / 86400 % 7, "%1% day", "%1% days"},
        {seconds / 3600 % 24, "%1% hour", "%1% hours"}, {seconds / 60 % 60, "%1% minute", "%1% minutes"},
        {seconds % 60, "%1% second", "%1% seconds"},
    };
    std::string text;
    for (Unit const& unit : units) {
        if (unit.count == 0)
            continue;
        if (!text.empty())
            text += ' ';
        text += fi18ns(unit.singular, unit.plural, static_cast<unsigned long>(unit.count));
    }
    return text.empty() ? std::string("No time has passed") : text;
}

} // namespace zt
