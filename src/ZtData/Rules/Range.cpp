#include "ZtData/Rules/Range.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Rules/NumericCompare.h"

#include <boost/container_hash/hash.hpp>
#include <boost/regex.hpp>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace zt {

struct RangeRegex {
    boost::regex expression;
};

namespace {

[[noreturn]] void throwRangeArgument(char const* text, char const* function, int line)
{
    ThrowException(ArgumentError(text, "", 0), function, line);
}

// The lowest value of every value format, built once: a LowerBound start resolves to the one of
// the compared value's format. Null for a format without a lowest value (the marker stays).
Variant const* lowestOf(uint16_t format)
{
    constexpr uint16_t formats = ztRtp + 1;
    struct Table {
        std::array<Variant, formats> values;
        std::array<bool, formats> known{};
        Table()
        {
            for (uint16_t f = 0; f < formats; ++f)
                known[f] = setMinVariant(values[f], f);
        }
    };
    static Table const table;
    return format < formats && table.known[format] ? &table.values[format] : nullptr;
}

} // namespace

Range::Range() = default;

Range::Range(Variant const& value) : Range(value, value) {}

Range::Range(Variant const& start, Variant const& stop)
{
    set(start, stop);
}

Range::Range(Range const& other)
    : _isRange(other._isRange), _start(other._start), _stop(other._stop), _regex(std::atomic_load(&other._regex))
{
}

Range::Range(Range&& other) noexcept
    : _isRange(other._isRange)
    , _start(std::move(other._start))
    , _stop(std::move(other._stop))
    , _regex(std::move(other._regex))
{
}

Range& Range::operator=(Range const& other)
{
    if (this != &other) {
        _isRange = other._isRange;
        _start = other._start;
        _stop = other._stop;
        _regex = std::atomic_load(&other._regex);
    }
    return *this;
}

Range& Range::operator=(Range&& other) noexcept
{
    _isRange = other._isRange;
    _start = std::move(other._start);
    _stop = std::move(other._stop);
    _regex = std::move(other._regex);
    return *this;
}

Range::~Range() = default;

void Range::resetRegex()
{
    _regex.reset();
}

void Range::set(Variant const& start, Variant const& stop)
{
    resetRegex();
    if (start.format() == ztUpperBound)
        throwRangeArgument("Range cannot start with an upper boundary", __PRETTY_FUNCTION__, __LINE__);
    if (stop.format() == ztLowerBound)
        throwRangeArgument("Range cannot stop with a lower boundary", __PRETTY_FUNCTION__, __LINE__);
    if (start.format() == ztLowerBound) {
        ZtAssert(stop.format() != ztUndefined);
        (void)Variant::getMinValue(stop.format());
    }
    _start = start;
    if (stop.format() == ztUpperBound) {
        ZtAssert(start.format() != ztUndefined);
        (void)Variant::getMaxValue(start.format());
    }
    _stop = stop;
    if (!compatible_formats(start.format(), stop.format()))
        throwRangeArgument("format for Range start and stop values must match or be compatible", __PRETTY_FUNCTION__,
                      __LINE__);
    if (has_numeric_format(start) && has_numeric_format(stop) && !numeric_less_or_equal(start, stop))
        throwRangeArgument("Range start value must be less than or equal to the stop value", __PRETTY_FUNCTION__,
                      __LINE__);
    _isRange = stop != start;
}

void Range::set(Variant const& start, Variant const& stop, std::nothrow_t)
{
    resetRegex();
    _start = start;
    _stop = stop;
    _isRange = stop != start;
}

std::shared_ptr<RangeRegex const> Range::regex() const
{
    auto current = std::atomic_load(&_regex);
    if (current)
        return current;
    auto made = std::make_shared<RangeRegex>();
    made->expression.assign(as<std::string>(_start), boost::regex::perl | boost::regex::icase);
    std::shared_ptr<RangeRegex const> fresh = made;
    // Another thread may have published first; keep whichever got there.
    if (std::atomic_compare_exchange_strong(&_regex, &current, fresh))
        return fresh;
    return current;
}

void Range::compileRegex() const
{
    try {
        (void)regex();
    } catch (boost::regex_error const& e) {
        ThrowException(ArgumentError(std::string("invalid regular expression: ") + e.what(), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

bool Range::inbounds(RuleEnums::CompareType op, Variant const& value) const
{
    ZtAssert(value.format() != ztUndefined);
    ZtAssert(!has_boundary_format(value));

    Variant const* low = &_start;
    if (_start.format() == ztLowerBound)
        if (Variant const* lowest = lowestOf(value.format()))
            low = lowest;
    Variant const& high = _stop;

    switch (op) {
    case RuleEnums::Equal:
    case RuleEnums::NotEqual: {
        bool const equal = _isRange ? numeric_greater_or_equal(value, *low) && numeric_less_or_equal(value, high)
                                    : numeric_equal(value, *low);
        return op == RuleEnums::Equal ? equal : !equal;
    }
    case RuleEnums::Contains:
        return value.contains(*low);
    case RuleEnums::Regex:
        if (value.format() != ztText)
            return false;
        return value.regex(regex()->expression);
    case RuleEnums::Length: {
        auto const n = static_cast<uint16>(value.size());
        return !numeric_less(n, *low) && !numeric_greater(n, high);
    }
    case RuleEnums::Begins:
        return value.begins(*low);
    case RuleEnums::Ends:
        return value.ends(*low);
    case RuleEnums::Greater:
        return numeric_greater(value, high);
    case RuleEnums::GreaterEqual:
        return numeric_greater_or_equal(value, *low);
    case RuleEnums::Less:
        return numeric_less(value, *low);
    case RuleEnums::LessEqual:
        return numeric_less_or_equal(value, high);
    case RuleEnums::Exists:
        ThrowException(Exception(i18n("Rule comparison operator not supported (Exists)"), "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    case RuleEnums::NotExists:
        ThrowException(Exception(i18n("Rule comparison operator not supported (!Exists)"), "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    case RuleEnums::Count:
        ThrowException(Exception(i18n("Rule comparison operator not supported (Count)"), "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    case RuleEnums::CountUnique:
        ThrowException(Exception(i18n("Rule comparison operator not supported (CountUnique)"), "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    default:
        ThrowException(Exception(i18n("Rule comparison operator not recognized"), "", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    }
}

bool Range::intersects(Range const& other) const
{
    if (_start.format() != other._start.format())
        return false;
    return !(numeric_less(_stop, other._start) || numeric_less(other._stop, _start));
}

Range Range::numericConvert(ZtVariantFormat target) const
{
    Variant start = _start;
    Variant stop = _stop;
    if (start.format() == ztLowerBound)
        setMinVariant(start, target);
    if (stop.format() == ztUpperBound)
        setMaxVariant(stop, target);
    if (!has_numeric_format(start))
        return Range(_start, _stop);
    switch (target) {
    case ztInt8:
    case ztUInt8:
    case ztInt16:
    case ztUInt16:
    case ztInt32:
    case ztUInt32:
    case ztInt64:
    case ztUInt64:
    case ztFloat32:
    case ztFloat64:
    case ztTimeT:
        return Range(convert_numeric_variant(target, start), convert_numeric_variant(target, stop));
    default:
        return Range(_start, _stop);
    }
}

Range Range::truncateText(unsigned short maxLength) const
{
    Variant start = _start;
    Variant stop = _stop;
    if (start.format() == ztText && start.size() > maxLength)
        start.setSize(maxLength);
    if (stop.format() == ztText && stop.size() > maxLength)
        stop.setSize(maxLength);
    return Range(start, stop);
}

std::pair<bool, IPv4Cidr> Range::toIPv4CIDR() const
{
    if (_start.format() != ztIPv4 || _stop.format() != ztIPv4)
        return {false, IPv4Cidr(0, 0)};
    uint32_t const s = _start.getUInt32();
    uint32_t const e = _stop.getUInt32();
    for (uint8_t p : {24, 16, 8}) {
        IPv4Cidr const block(s, p);
        if (s == block.begin() && e == block.end())
            return {true, block};
    }
    return {false, IPv4Cidr(0, 0)};
}

namespace {

// The identity of a bound for equality and hashing. Numeric values of the value table reduce to
// their mathematical value, so that UInt64 5, Int64 5, TimeT 5 and Float64 5.0 are one key whatever
// their formats; the converting comparison is asymmetric (it truncates the right operand into the
// left one's type) and would make equal ranges hash apart.
struct BoundKey {
    enum Kind : uint8_t { Marker, Integer, Floating, NaN, Other } kind = Other;
    bool negative = false;
    uint64_t bits = 0;
    double floating = 0;

    bool operator==(BoundKey const& other) const = default;
};

BoundKey rangeIntegerKey(int64_t v)
{
    BoundKey key;
    key.kind = BoundKey::Integer;
    key.negative = v < 0;
    key.bits = static_cast<uint64_t>(v);
    return key;
}

BoundKey unsignedKey(uint64_t v)
{
    BoundKey key;
    key.kind = BoundKey::Integer;
    key.bits = v;
    return key;
}

BoundKey floatingKey(double v)
{
    BoundKey key;
    if (std::isnan(v)) {
        key.kind = BoundKey::NaN;
        return key;
    }
    // Whole numbers in the 64-bit integer span meet the integer formats (and -0.0 meets 0).
    if (v == std::trunc(v) && v >= -0x1p63 && v < 0x1p64)
        return v < 0 ? rangeIntegerKey(static_cast<int64_t>(v)) : unsignedKey(static_cast<uint64_t>(v));
    key.kind = BoundKey::Floating;
    key.floating = v;
    return key;
}

BoundKey boundKey(Variant const& v)
{
    switch (v.format()) {
    case ztLowerBound:
    case ztUpperBound: {
        BoundKey key;
        key.kind = BoundKey::Marker;
        key.bits = v.format();
        return key;
    }
    case ztInt8:
        return rangeIntegerKey(v.getInt8());
    case ztUInt8:
    case ztDayOfWeek:
    case ztHourOfDay:
        return unsignedKey(v.getUInt8());
    case ztInt16:
        return rangeIntegerKey(v.getInt16());
    case ztUInt16:
        return unsignedKey(v.getUInt16());
    case ztInt32:
        return rangeIntegerKey(v.getInt32());
    case ztUInt32:
        return unsignedKey(v.getUInt32());
    case ztInt64:
        return rangeIntegerKey(v.getInt64());
    case ztTimeT:
        return rangeIntegerKey(v.getTime());
    case ztUInt64:
        return unsignedKey(v.getUInt64());
    case ztFloat32:
        return floatingKey(v.getFloat32());
    case ztFloat64:
        return floatingKey(v.getFloat64());
    default:
        return {};
    }
}

bool boundEqual(Variant const& a, Variant const& b)
{
    BoundKey const ka = boundKey(a);
    BoundKey const kb = boundKey(b);
    if (ka.kind == BoundKey::Other || kb.kind == BoundKey::Other)
        return ka.kind == kb.kind && a.format() == b.format() && a == b;
    return ka == kb;
}

void hashBound(std::size_t& seed, Variant const& v)
{
    BoundKey const key = boundKey(v);
    boost::hash_combine(seed, static_cast<uint8_t>(key.kind));
    switch (key.kind) {
    case BoundKey::Other:
        boost::hash_combine(seed, v.hash());
        break;
    case BoundKey::Floating:
        boost::hash_combine(seed, key.floating);
        break;
    case BoundKey::NaN:
        break;
    default:
        boost::hash_combine(seed, key.negative);
        boost::hash_combine(seed, key.bits);
        break;
    }
}

} // namespace

// Exact value equality of both bounds; numeric bounds of different formats are equal when they hold
// the same number, so that hash_value agrees.
bool operator==(Range const& a, Range const& b)
{
    return boundEqual(a.start(), b.start()) && boundEqual(a.stop(), b.stop());
}

bool operator<(Range const& a, Range const& b)
{
    if (numeric_less(a.start(), b.start()))
        return true;
    return numeric_equal(a.start(), b.start()) && numeric_less(a.stop(), b.stop());
}

std::size_t hash_value(Range const& range)
{
    std::size_t seed = 0;
    hashBound(seed, range.start());
    hashBound(seed, range.stop());
    return seed;
}

} // namespace zt
