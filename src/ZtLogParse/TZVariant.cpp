#include "ZtLogParse/TZVariant.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <istream>
#include <sstream>

namespace zt::lumivane {

char const* monthDaySwapText(MonthDaySwapFlag flag)
{
    static char const* const TEXTS[] = {"<invalid>", "none", "mdy", "dmy"};
    int const index = int(flag);
    return index >= 0 && index < 4 ? TEXTS[index] : TEXTS[0];
}

std::istream& operator>>(std::istream& in, MonthDaySwapFlag& flag)
{
    std::string word;
    in >> word;
    flag = MDS_NONE;
    for (MonthDaySwapFlag candidate : {MDS_MDY, MDS_DMY}) {
        if (word == monthDaySwapText(candidate)) {
            flag = candidate;
        }
    }
    return in;
}

Timezone const* TZVariant::timezone() const
{
    TimezonePtr const* zone = std::get_if<TimezonePtr>(&_zone);
    return zone == nullptr ? nullptr : zone->get();
}

void TZVariant::setFlag(std::string const& text)
{
    // As a lexical conversion: no leading blanks skipped, one word, the whole text consumed.
    std::istringstream in(text);
    in.unsetf(std::ios::skipws);
    MonthDaySwapFlag flag = MDS_NONE;
    if (in >> flag && in.get() == std::char_traits<char>::eof()) {
        _flag = flag;
        return;
    }
    Log::log(LogLevel::Debug, "LogParse", fi18n("Invalid TZVariant flag value: %1%", text));
}

} // namespace zt::lumivane
