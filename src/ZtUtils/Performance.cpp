#include "ZtUtils/Performance.h"

#include "ZtUtils/SystemUtils.h"

#include <algorithm>

namespace zt {

AmountPerSec::AmountPerSec(std::uint32_t capacity)
{
    // An empty ring could take no sample: its push divides by the capacity.
    _samples.allocate(std::max<std::uint32_t>(capacity, 1));
}

void AmountPerSec::setTotal(std::int64_t total)
{
    setTotal(total, getTickCount());
}

void AmountPerSec::setTotal(std::int64_t total, std::uint32_t nowMs)
{
    _samples.push(Data(total, nowMs));
}

void AmountPerSec::addTotal(std::int64_t amount)
{
    addTotal(amount, getTickCount());
}

void AmountPerSec::addTotal(std::int64_t amount, std::uint32_t nowMs)
{
    std::int64_t const last = _samples.empty() ? 0 : _samples.back().total();
    _samples.push(Data(last + amount, nowMs));
}

std::int64_t AmountPerSec::total() const
{
    return _samples.empty() ? 0 : _samples.back().total() - _samples.front().total();
}

std::uint32_t AmountPerSec::msecs() const
{
    // Unsigned difference: correct across a wrap of the tick.
    return _samples.empty() ? 0 : _samples.back().msecs() - _samples.front().msecs();
}

std::int64_t AmountPerSec::perSec(bool damped) const
{
    std::uint32_t const ms = msecs();
    std::int64_t amount = total();
    if (ms == 0 || amount == 0) {
        return 0;
    }
    if (damped) {
        std::int64_t const divisor = 1 + std::int64_t(_samples.capacity()) - std::int64_t(_samples.size());
        ZtAssert(divisor > 0);
        amount /= divisor;
    }
    return static_cast<std::int64_t>(double(amount) / (double(ms) / 1000.0));
}

} // namespace zt
