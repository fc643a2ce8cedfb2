// The byte-size validator: sizes with or without a unit, its range and the zero exception, and the
// texts of its refusals.

#include "ZtUtils/Values/ByteValidation.h"

#include "support/ExpectError.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zt::test {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t GiB = std::uint64_t(1) << 30;

TEST(ByteValidation, SizesWithinTheRangeOrZeroWhereAllowed)
{
    ByteValidation const cores(10 * GiB, 1000000000 * GiB, "GB", true);
    ByteValidation const buffer(KiB, 512 * KiB, "B", false);
    struct Case {
        ByteValidation const* validation;
        char const* value;
        char const* refusal; // nullptr: accepted
    } const cases[] = {
        {&cores, "10GB", nullptr},
        {&cores, "10", nullptr}, // a bare number takes the default unit
        {&cores, "0", nullptr},
        {&cores, "1000000000 GB", nullptr},
        {&cores, "9GB",
         "Value 9GB must be between [10737418240-1073741824000000000] bytes (10 GB, 953.67 PB) or zero"},
        {&cores, "1000000001 GB",
         "Value 1000000001 GB must be between [10737418240-1073741824000000000] bytes (10 GB, 953.67 PB) or zero"},
        {&cores, "ten GB", "Value 'ten GB' is not a valid size (acceptable units are B, KB, MB, GB, TB, PB and EB)"},
        {&cores, "", nullptr}, // an empty size is 0 bytes, as the readers of the value take it
        {&buffer, "1024", nullptr},
        {&buffer, "512 KB", nullptr},
        {&buffer, "0", "Value 0 must be between [1024-524288] bytes (1 KB, 512 KB)"},
        {&buffer, "1023", "Value 1023 must be between [1024-524288] bytes (1 KB, 512 KB)"},
        {&buffer, "", "Value  must be between [1024-524288] bytes (1 KB, 512 KB)"},
        {&buffer, "-1", "Value '-1' is not a valid size (acceptable units are B, KB, MB, GB, TB, PB and EB)"},
        {&buffer, "99999999999 EB",
         "Value '99999999999 EB' is not a valid size (acceptable units are B, KB, MB, GB, TB, PB and EB)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        if (!c.refusal) {
            EXPECT_NO_THROW(c.validation->validate(c.value));
            continue;
        }
        expectError([&] { c.validation->validate(c.value); }, c.refusal, "Validation", 122);
    }
    EXPECT_EQ(cores.name(), "byte-range");
    EXPECT_EQ(cores.description(), "The value (in bytes, size modifiers like MB are accepted) must be zero OR between "
                                   "10737418240 and 1073741824000000000, inclusive");
    EXPECT_EQ(buffer.description(),
              "The value (in bytes, size modifiers like MB are accepted) must be between 1024 and 524288, inclusive");
}

} // namespace
} // namespace zt::test
