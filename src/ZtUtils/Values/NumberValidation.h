#pragma once

// Validators of numbers and points in time given as text: signed and unsigned ranges read strictly
// (the whole text, no blanks), and date-time texts.

#include "ZtUtils/Values/Validation.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>

namespace zt {

// A signed decimal number within [minimum, maximum], or zero when allowZero is set.
class SignedRangeValidation : public Validation {
public:
    SignedRangeValidation(std::int64_t minimum, std::int64_t maximum, bool allowZero);

    std::string_view name() const override;
    std::string description() const override;
    void validate(std::string const& value) const override;
    using Validation::validate;

private:
    std::int64_t _minimum;
    std::int64_t _maximum;
    bool _allowZero;
};

// An unsigned decimal number within [minimum, maximum], or zero when allowZero is set.
class UnsignedRangeValidation : public Validation {
public:
    UnsignedRangeValidation(std::uint64_t minimum, std::uint64_t maximum, bool allowZero);

    std::string_view name() const override;
    std::string description() const override;
    void validate(std::string const& value) const override;
    using Validation::validate;

private:
    std::uint64_t _minimum;
    std::uint64_t _maximum;
    bool _allowZero;
};

// Seconds since 1970 (digits only) or a date or date-time text.
class DateTimeValidation : public Validation {
public:
    std::string_view name() const override;
    std::string description() const override;
    void validate(std::string const& value) const override;
    using Validation::validate;

    // The point in time; an empty text is refused with a ValidationError, other failures are those
    // of the time reading.
    static boost::posix_time::ptime convert(std::string const& value);
};

} // namespace zt

namespace zt {

// "host:port": an IP address (an IPv6 one in brackets) and a port 0 to 65535, both present.
class IpHostValidation : public Validation {
public:
    std::string_view name() const override;
    std::string description() const override;
    void validate(std::string const& value) const override;
    using Validation::validate;
};

} // namespace zt
