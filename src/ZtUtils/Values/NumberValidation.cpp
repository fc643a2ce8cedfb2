#include "ZtUtils/Values/NumberValidation.h"

#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"

#include <boost/asio/ip/address.hpp>

#include <charconv>

namespace zt {

namespace {

[[noreturn]] void refuseNumber(std::string const& message, char const* function, int line)
{
    ThrowException(ValidationError(message, "Validation", 122), function, line);
}

template <class T>
bool readWhole(std::string const& text, T& value)
{
    char const* first = text.data();
    char const* const last = text.data() + text.size();
    if constexpr (std::is_signed_v<T>) {
        if (first != last && *first == '+')
            ++first;
    } else {
        if (first == last || *first < '0' || *first > '9')
            return false;
    }
    auto const [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last && first != last;
}

template <class T>
std::string rangeDescription(T minimum, T maximum, bool allowZero)
{
    return allowZero ? fi18n("The value must be zero OR between %1% and %2%, inclusive", std::to_string(minimum),
                             std::to_string(maximum))
                     : fi18n("The value must be between %1% and %2%, inclusive", std::to_string(minimum),
                             std::to_string(maximum));
}

template <class T>
void checkRange(std::string const& text, T number, T minimum, T maximum, bool allowZero, char const* function,
                int line)
{
    if (allowZero && number == 0)
        return;
    if (number >= minimum && number <= maximum)
        return;
    refuseNumber(allowZero ? fi18n("Value %1% must be between [%2%-%3%] or zero", text, std::to_string(minimum),
                             std::to_string(maximum))
                     : fi18n("Value %1% must be between [%2%-%3%]", text, std::to_string(minimum),
                             std::to_string(maximum)),
           function, line);
}

} // namespace

SignedRangeValidation::SignedRangeValidation(std::int64_t minimum, std::int64_t maximum, bool allowZero)
    : _minimum(minimum), _maximum(maximum), _allowZero(allowZero)
{
}

std::string_view SignedRangeValidation::name() const
{
    return "signed";
}

std::string SignedRangeValidation::description() const
{
    return rangeDescription(_minimum, _maximum, _allowZero);
}

void SignedRangeValidation::validate(std::string const& value) const
{
    std::int64_t number = 0;
    if (!readWhole(value, number))
        refuseNumber(fi18n("Value '%1%' is not a valid signed integer", value), __PRETTY_FUNCTION__, __LINE__);
    checkRange(value, number, _minimum, _maximum, _allowZero, __PRETTY_FUNCTION__, __LINE__);
}

UnsignedRangeValidation::UnsignedRangeValidation(std::uint64_t minimum, std::uint64_t maximum, bool allowZero)
    : _minimum(minimum), _maximum(maximum), _allowZero(allowZero)
{
}

std::string_view UnsignedRangeValidation::name() const
{
    return "unsigned";
}

std::string UnsignedRangeValidation::description() const
{
    return rangeDescription(_minimum, _maximum, _allowZero);
}

void UnsignedRangeValidation::validate(std::string const& value) const
{
    std::uint64_t number = 0;
    if (!readWhole(value, number))
        refuseNumber(fi18n("Value '%1%' is not a valid unsigned integer", value), __PRETTY_FUNCTION__, __LINE__);
    checkRange(value, number, _minimum, _maximum, _allowZero, __PRETTY_FUNCTION__, __LINE__);
}

std::string_view DateTimeValidation::name() const
{
    return "date-time";
}

std::string DateTimeValidation::description() const
{
    return fi18n("The value must be one of the following acceptable date-time values: %1%",
                 "Seconds since 1970 or 'YYYY-MM-DD HH:MM:SS'");
}

void DateTimeValidation::validate(std::string const& value) const
{
    convert(value);
}

boost::posix_time::ptime DateTimeValidation::convert(std::string const& value)
{
    if (value.empty())
        refuseNumber(fi18n("An empty string is not an acceptable date-time value"), __PRETTY_FUNCTION__, __LINE__);
    if (value.find_first_not_of("0123456789") == std::string::npos) {
        std::int64_t seconds = 0;
        if (!readWhole(value, seconds))
            refuseNumber(fi18n("Value '%1%' is not a valid signed integer", value), __PRETTY_FUNCTION__, __LINE__);
        return timetToPTime(seconds);
    }
    return getTimeFromString(value);
}

// ---------------------------------------------------------------------------------------------------------------
// IpHostValidation

std::string_view IpHostValidation::name() const
{
    return "iphost";
}

std::string IpHostValidation::description() const
{
    return fi18n("The value must be of the form %1%", "[ip-address]:[0-65535]");
}

void IpHostValidation::validate(std::string const& value) const
{
    auto const colon = value.rfind(':');
    std::string host = colon == std::string::npos ? std::string() : value.substr(0, colon);
    std::string const port = colon == std::string::npos ? std::string() : value.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::uint32_t number = 0;
    boost::system::error_code error;
    if (!host.empty())
        boost::asio::ip::make_address(host, error);
    if (host.empty() || error || !readWhole(port, number) || number > 65535)
        refuseNumber(fi18n("Value '%1%' is not of the form %2%", value, "[ip-address]:[0-65535]"), __PRETTY_FUNCTION__,
               __LINE__);
}

} // namespace zt
