#include "ZtUtils/Values/ByteValidation.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/ZtI18n.h"

namespace zt {

ByteValidation::ByteValidation(std::uint64_t minimum, std::uint64_t maximum, std::string defaultUnit, bool allowZero)
    : _minimum(minimum), _maximum(maximum), _defaultUnit(std::move(defaultUnit)), _allowZero(allowZero)
{
}

std::string_view ByteValidation::name() const
{
    return "byte-range";
}

std::string ByteValidation::description() const
{
    std::string const minimum = std::to_string(_minimum);
    std::string const maximum = std::to_string(_maximum);
    return _allowZero ? fi18n("The value (in bytes, size modifiers like MB are accepted) must be zero OR between %1% "
                              "and %2%, inclusive",
                              minimum, maximum)
                      : fi18n("The value (in bytes, size modifiers like MB are accepted) must be between %1% and %2%, "
                              "inclusive",
                              minimum, maximum);
}

void ByteValidation::validate(std::string const& value) const
{
    std::uint64_t bytes = 0;
    try {
        bytes = ByteSize(value, _defaultUnit);
    } catch (std::exception const&) {
        ThrowException(ValidationError(fi18n("Value '%1%' is not a valid size (acceptable units are B, KB, MB, GB, "
                                             "TB, PB and EB)",
                                             value),
                                       "Validation", 122),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    if ((_allowZero && bytes == 0) || (bytes >= _minimum && bytes <= _maximum))
        return;
    std::string const minimum = std::to_string(_minimum);
    std::string const maximum = std::to_string(_maximum);
    std::string const minimumText = ByteSize(_minimum).toString(2, true);
    std::string const maximumText = ByteSize(_maximum).toString(2, true);
    ThrowException(ValidationError(_allowZero ? fi18n("Value %1% must be between [%2%-%3%] bytes (%4%, %5%) or zero", value,
                                                      minimum, maximum, minimumText, maximumText)
                                              : fi18n("Value %1% must be between [%2%-%3%] bytes (%4%, %5%)", value,
                                                      minimum, maximum, minimumText, maximumText),
                                   "Validation", 122),
                   __PRETTY_FUNCTION__, __LINE__);
}

} // namespace zt
