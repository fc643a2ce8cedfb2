#include "ZtUtils/Values/PasswordValidation.h"

#include "ZtCore/ZtI18n.h"

#include <mutex>

namespace zt {

std::string_view PasswordValidation::name() const
{
    return "password";
}

std::string PasswordValidation::description() const
{
    Rules const rules = get();
    return fi18n("The password must be between %1% and %2% characters long and contain at least %3% lowercase "
                 "letters, %4% uppercase letters, %5% digits and %6% symbol characters",
                 rules[LENGTH_MIN], rules[LENGTH_MAX], rules[LOWERCASE_MIN], rules[UPPERCASE_MIN], rules[NUMERIC_MIN],
                 rules[SYMBOL_MIN]);
}

void PasswordValidation::set(int slot, std::uint16_t value)
{
    if (slot < 0 || slot >= static_cast<int>(std::tuple_size_v<Rules>))
        ThrowException(RangeError(fi18n("Parameter out of range"), "Password Validation", 122), __PRETTY_FUNCTION__,
                       __LINE__);
    std::unique_lock const lock(_mutex);
    _rules[static_cast<std::size_t>(slot)] = value;
}

PasswordValidation::Rules PasswordValidation::get() const
{
    std::shared_lock const lock(_mutex);
    return _rules;
}

void PasswordValidation::validate(std::string const& value) const
{
    Rules const rules = get();
    auto const refuse = [](std::string const& text) {
        ThrowException(ValidationError(text, "Validation", 122), __PRETTY_FUNCTION__, __LINE__);
    };
    if (value.size() < rules[LENGTH_MIN])
        refuse(fi18n("Password length must be greater than or equal to %1% characters", rules[LENGTH_MIN]));
    if (value.size() > rules[LENGTH_MAX])
        refuse(fi18n("Password length must be lesser than or equal to %1% characters", rules[LENGTH_MAX]));
    std::size_t digits = 0, upper = 0, lower = 0, symbols = 0;
    for (char const c : value) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c >= 'A' && c <= 'Z')
            ++upper;
        else if (c >= 'a' && c <= 'z')
            ++lower;
        else
            ++symbols;
    }
    if (digits < rules[NUMERIC_MIN])
        refuse(fi18n("Password must contain %1% digits", rules[NUMERIC_MIN]));
    if (upper < rules[UPPERCASE_MIN])
        refuse(fi18n("Password must contain %1% uppercase letters", rules[UPPERCASE_MIN]));
    if (lower < rules[LOWERCASE_MIN])
        refuse(fi18n("Password must contain %1% lowercase letters", rules[LOWERCASE_MIN]));
    if (symbols < rules[SYMBOL_MIN])
        refuse(fi18n("Password must contain %1% symbol characters", rules[SYMBOL_MIN]));
}

} // namespace zt
