#pragma once

// The password rules of native accounts: minimum and maximum length, and minimum counts of
// lower-case letters, upper-case letters, digits and symbols, all counted in bytes. The rules
// change while checks run; a check sees either all old or all new values.

#include "ZtUtils/Values/Validation.h"

#include <array>
#include <cstdint>
#include <shared_mutex>

namespace zt {

class PasswordValidation : public Validation {
public:
    enum Slot : int {
        LENGTH_MIN = 0,
        LENGTH_MAX = 1,
        LOWERCASE_MIN = 2,
        UPPERCASE_MIN = 3,
        NUMERIC_MIN = 4,
        SYMBOL_MIN = 5,
    };
    using Rules = std::array<std::uint16_t, 6>;

    std::string_view name() const override;
    std::string description() const override;
    void validate(std::string const& value) const override;
    using Validation::validate;

    // RangeError ("Password Validation", 122) for a slot outside 0 to 5.
    void set(int slot, std::uint16_t value);
    Rules get() const;

private:
    mutable std::shared_mutex _mutex;
    Rules _rules{};
};

} // namespace zt
