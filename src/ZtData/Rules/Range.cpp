#include "ZtData/Rules/Range.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Rules/NumericCompare.h"

#include <boost/container_hash/hash.hpp>
#include <boost/regex.hpp>

#include <atomic>

namespace zt {

struct RangeRegex {
    boost::regex expression;
};

namespace {

[[noreturn]] void throwArgument(char const* text, char const* function, int line)
{
    ThrowException(ArgumentError(text, "", 0), function, line);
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
        throwArgument("Range cannot start with an upper boundary", __PRETTY_FUNCTION__, __LINE__);
    if (stop.format() == ztLowerBound)
        throwArgument("Range cannot stop with a lower boundary", __PRETTY_FUNCTION__, __LINE__);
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
        throwArgument("format for Range start and stop values must match or be compatible", __PRETTY_FUNCTION__,
                      __LINE__);
    if (has_numeric_format(start) && has_numeric_format(stop) && !numeric_less_or_equal(start, stop))
        throwArgument("Range start value must be less than or equal to the stop value", __PRETTY_FUNCTION__,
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

    Variant lowest;
    Variant const* low = &_start;
    if (_start.format() == ztLowerBound && setMinVariant(lowest, value.format()))
        low = &lowest;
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
        Variant const n(static_cast<uint16>(value.size()));
        return numeric_greater_or_equal(n, *low) && numeric_less_or_equal(n, high);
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

bool operator==(Range const& a, Range const& b)
{
    return numeric_equal(a.start(), b.start()) && numeric_equal(a.stop(), b.stop());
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
    boost::hash_combine(seed, range.start().hash());
    boost::hash_combine(seed, range.stop().hash());
    return seed;
}

} // namespace zt
