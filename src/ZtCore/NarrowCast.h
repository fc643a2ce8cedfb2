#pragma once

namespace zt {

// Converts to a narrower integer type keeping the low-order bits, without a range check.
template <class To, class From>
constexpr To narrow_cast(From value) noexcept
{
    return static_cast<To>(value);
}

} // namespace zt
