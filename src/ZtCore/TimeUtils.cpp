#include "ZtCore/TimeUtils.h"

#include "ZtCore/ZtI18n.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace zt {

boost::posix_time::ptime getTimeFromString(std::string const& text)
{
    if (text.empty())
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    try {
        boost::posix_time::ptime const time = boost::posix_time::time_from_string(text);
        if (!time.is_not_a_date_time())
            return time;
    } catch (std::exception const&) {
        // A date without a time of day: read it as its midnight below.
    }
    return boost::posix_time::time_from_string(text + " 00:00:00");
}

boost::posix_time::ptime timetToPTime(std::time_t seconds)
{
    return boost::posix_time::from_time_t(seconds);
}

std::string ptimeToSimpleString(boost::posix_time::ptime const& time)
{
    return toSimpleString(time);
}

std::string ptimeToSimpleString(std::time_t seconds)
{
    return toSimpleString(static_cast<long>(seconds));
}

} // namespace zt
