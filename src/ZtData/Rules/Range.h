#pragma once

// One right-hand value of a rule criterion: a single value or an inclusive span whose ends may be
// the open-range markers LowerBound and UpperBound.

#include "ZtData/Rules/RuleEnums.h"
#include "ZtUtils/Values/IPGrammarTypes.h"
#include "ZtUtils/Values/Variant.h"

#include <memory>
#include <new>
#include <utility>

namespace zt {

class Range {
public:
    Range();
    explicit Range(Variant const& value);
    Range(Variant const& start, Variant const& stop);
    Range(Range const& other);
    Range(Range&& other) noexcept;
    Range& operator=(Range const& other);
    Range& operator=(Range&& other) noexcept;
    ~Range();

    // Validates the bounds; throws ArgumentError (code 0, no module) on a refusal.
    void set(Variant const& start, Variant const& stop);
    // Stores without checks, for callers that already hold consistent bounds.
    void set(Variant const& start, Variant const& stop, std::nothrow_t);
    void resetRegex();

    Variant const& start() const { return _start; }
    Variant const& stop() const { return _stop; }
    bool singleton() const { return !_isRange; }
    bool null() const { return _start.format() == ztUndefined; }

    // Whether value satisfies op against this range.
    bool inbounds(RuleEnums::CompareType op, Variant const& value) const;
    bool intersects(Range const& other) const;
    Range numericConvert(ZtVariantFormat target) const;
    Range truncateText(unsigned short maxLength) const;
    std::pair<bool, IPv4Cidr> toIPv4CIDR() const;

    // Compiles the start as a case-insensitive Perl pattern now; a pattern that does not compile
    // throws ArgumentError, so that a criterion can refuse it when it is built.
    void compileRegex() const;

private:
    std::shared_ptr<struct RangeRegex const> regex() const;

    bool _isRange = false;
    Variant _start;
    Variant _stop;
    // Compiled once on first use and published atomically; copies share it.
    mutable std::shared_ptr<struct RangeRegex const> _regex;
};

bool operator==(Range const& a, Range const& b);
inline bool operator!=(Range const& a, Range const& b)
{
    return !(a == b);
}
bool operator<(Range const& a, Range const& b);
std::size_t hash_value(Range const& range);

} // namespace zt
