#include "ZtDecoderShared/PacketReadThrottle.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtNetwork/StatNode.h"

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace zt {

namespace {

constexpr char const* THROTTLE_MODULE = "Throttle";

class PacketReadThrottle : public Throttle {
public:
    PacketReadThrottle(std::uint32_t lowPages, std::uint32_t highPages, std::shared_ptr<StatNode> const& statistic,
                       std::uint32_t level)
        : _pageLoThreshold(lowPages), _pageHiThreshold(highPages),
          _pagesPacket(statistic ? statistic->getUInt32() : 0)
    {
        if (level == 0)
            return;
        PacketReadThrottleLevel const pacing = PacketReadThrottleLevel::of(level);
        _countThreshold = pacing.countThreshold;
        _sleep = pacing.sleepMs;
        _loops = pacing.loops;
        Log::log(LogLevel::Debug, THROTTLE_MODULE,
                 "Setting throttle to threshold: " + std::to_string(_countThreshold) + "  sleep: " +
                     std::to_string(_sleep) + " pageLo: " + std::to_string(_pageLoThreshold) +
                     " pageHi: " + std::to_string(_pageHiThreshold) + " pagesPacket: " + std::to_string(_pagesPacket));
        if (statistic)
            _connection = statistic->changeSignal().connect(
                [this](ServerNodePtr const& node, std::uint32_t flags) { onStatChange(node, flags); });
        ZtAssert(_pageLoThreshold <= _pageHiThreshold);
    }

    std::uint64_t throttle() override
    {
        if (_sleep == 0)
            return 0;
        std::uint64_t total = 0;
        std::uint32_t const diff = _pageHiThreshold - _pageLoThreshold;
        for (std::uint32_t pass = 0; pass < _loops; ++pass) {
            std::uint32_t const pages = _pagesPacket.load(std::memory_order_relaxed);
            std::uint32_t slept = 0;
            if (pages > _pageLoThreshold + diff / 2) {
                slept = 3 * _sleep;
                Log::log(LogLevel::Debug, THROTTLE_MODULE, "Throttle (high) sleeping " + std::to_string(slept) + " ms");
            } else if (pages > _pageLoThreshold) {
                if (_count.fetch_add(1, std::memory_order_relaxed) % _countThreshold == 0) {
                    slept = _sleep;
                    Log::log(LogLevel::Debug, THROTTLE_MODULE, "Throttle (low) sleeping " + std::to_string(slept) + " ms");
                }
            } else {
                Log::log(LogLevel::Debug, THROTTLE_MODULE,
                         "No throttle - diff: " + std::to_string(diff) + " pagesPacket: " + std::to_string(pages) +
                             " pageLo: " + std::to_string(_pageLoThreshold) + " pageHi: " +
                             std::to_string(_pageHiThreshold) + " count: " + std::to_string(_count.load()) +
                             " countThreshold: " + std::to_string(_countThreshold));
            }
            if (slept != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(slept));
                total += slept;
            }
        }
        return total;
    }

private:
    void onStatChange(ServerNodePtr const& node, std::uint32_t /*flags*/)
    {
        if (auto const stat = std::dynamic_pointer_cast<StatNode>(node))
            _pagesPacket.store(stat->getUInt32(), std::memory_order_relaxed);
    }

    std::uint32_t _pageLoThreshold;
    std::uint32_t _pageHiThreshold;
    std::atomic<std::uint32_t> _pagesPacket;
    std::uint32_t _sleep = 0;
    std::atomic<std::uint32_t> _count{0};
    std::uint32_t _countThreshold = 1;
    std::uint32_t _loops = 1;
    boost::signals2::scoped_connection _connection;
};

} // namespace

PacketReadThrottleLevel PacketReadThrottleLevel::of(std::uint32_t level)
{
    PacketReadThrottleLevel pacing;
    // Levels end at 100; a larger one must not wrap the sleep into a short one.
    level = std::min<std::uint32_t>(level, 100);
    if (level == 0)
        return pacing;
    if (level <= 50) {
        pacing.countThreshold = 51 - level;
        pacing.sleepMs = 1;
        return pacing;
    }
    pacing.sleepMs = 2 * (level - 50);
    if (level >= 80)
        pacing.sleepMs += 100 * level - 7900;
    if (level >= 91)
        pacing.loops = level - 89;
    return pacing;
}

std::shared_ptr<Throttle> NewPacketReadThrottle(std::uint32_t lowPages, std::uint32_t highPages,
                                                std::shared_ptr<StatNode> const& statistic, std::uint32_t level)
{
    return std::make_shared<PacketReadThrottle>(lowPages, highPages, statistic, level);
}

} // namespace zt
