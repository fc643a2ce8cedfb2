#include "ZtLogParse/TZVariant.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <sstream>

namespace zt::lumivane {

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
    MonthDaySwapFlag flag = MONTHDAY_NONE;
    if (in >> flag && in.get() == std::char_traits<char>::eof()) {
        _flag = flag;
        return;
    }
    Log::log(LogLevel::Debug, "LogParse", fi18n("Invalid TZVariant flag value: %1%", text));
}

} // namespace zt::lumivane
