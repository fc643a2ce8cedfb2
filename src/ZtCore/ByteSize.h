#pragma once

// A byte count read and written with binary units (B, KB = 2^10 ... EB = 2^60), as in "512 MB".

#include <cstdint>
#include <iosfwd>
#include <string>

namespace zt {

class ByteSize {
public:
    ByteSize() = default;
    ByteSize(std::uint64_t count) : _count(count) {}
    // Parses the text; see parse.
    ByteSize(std::string const& text, std::string const& defaultUnit);

    // Reads "<number>[.<fraction>] <unit>"; only the unit's first letter counts (K, kb, KiB = 1024);
    // an empty unit takes defaultUnit. Failures throw LogicError (module "ByteSize", code 126) and
    // leave 0.
    void parse(std::string const& text, std::string const& defaultUnit);

    // The count in its largest fitting unit with at most `precision` fraction digits; fixed
    // notation (trailing zeros kept) unless general.
    std::string toString(int precision, bool general) const;

    operator std::uint64_t() const { return _count; }
    operator std::string() const { return toString(2, true); }

private:
    std::uint64_t _count = 0;
};

// Uses the stream's precision, fixed flag and decimal point.
std::ostream& operator<<(std::ostream& out, ByteSize const& size);

} // namespace zt
