#pragma once

// A byte size given as text with an optional unit ("10GB", "512 MB"; a bare number takes the
// default unit) that must lie within a range, or be 0 where zero is allowed.

#include "ZtUtils/Values/Validation.h"

#include <cstdint>
#include <string>

namespace zt {

class ByteValidation : public Validation {
public:
    ByteValidation(std::uint64_t minimum, std::uint64_t maximum, std::string defaultUnit = "B",
                   bool allowZero = false);

    std::string_view name() const override;
    std::string description() const override;
    void validate(std::string const& value) const override;
    using Validation::validate;

private:
    std::uint64_t _minimum;
    std::uint64_t _maximum;
    std::string _defaultUnit;
    bool _allowZero;
};

} // namespace zt
