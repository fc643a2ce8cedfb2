#include "ZtNetwork/IoContext.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Debug.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtCore/Log.h"
#include "ZtUtils/SystemUtils.h"

#include <string>

namespace zt::net {

namespace {

std::atomic<std::uint32_t> contextCount{0};
std::atomic<std::uint32_t> contextCountLastTick{0};

// A warning at most every 5 s once 100 contexts are alive at the same time.
void warnOfLeak(char const* text, std::uint32_t count)
{
    std::uint32_t const now = getTickCount();
    std::uint32_t const last = contextCountLastTick.load();
    // 0 means no warning yet: the tick starts near 0 with the process.
    if (count >= 100 && (last == 0 || now - last > 5000)) {
        OUTPUT_STRING(std::string(text) + std::to_string(count));
        contextCountLastTick.store(now == 0 ? 1 : now);
    }
}

} // namespace

class IoContext::StartOrJoin {
public:
    explicit StartOrJoin(std::atomic<bool>& flag) : _flag(flag)
    {
        bool const wasSet = _flag.exchange(true);
        ZtAssert(!wasSet);
    }
    ~StartOrJoin() { _flag.store(false); }
    StartOrJoin(StartOrJoin const&) = delete;
    StartOrJoin& operator=(StartOrJoin const&) = delete;

private:
    std::atomic<bool>& _flag;
};

IoContextPtr IoContext::create()
{
    return IoContextPtr(new IoContext());
}

IoContext::IoContext()
{
    warnOfLeak("Possible leak of ZtNetwork::IoContext - count is now ", ++contextCount);
}

IoContext::~IoContext()
{
    _context.stop();
    join();
    warnOfLeak("Possible leak of ZtNetwork::IoContext - count is ", --contextCount);
}

std::uint32_t IoContext::getContextCount()
{
    return contextCount.load();
}

void IoContext::start(std::size_t threads)
{
    StartOrJoin const guard(_inStartOrJoin);
    if (running())
        ThrowException(RuntimeError(fi18n("Cannot call run while work is still being performed"), "IoContext", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    if (_context.stopped())
        _context.restart();
    if (!_threadGroup.empty())
        ThrowException(LogicError(fi18n("Cannot start more threads until previous threads are joined"), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    _workGuard.emplace(_context.get_executor());
    auto self = shared_from_this();
    for (std::size_t i = 0; i < threads; ++i)
        _threadGroup.emplace_back([self] { self->doWork(); });
}

std::size_t IoContext::run()
{
    if (_context.stopped())
        _context.restart();
    return _context.run();
}

void IoContext::reset()
{
    if (_workGuard)
        _workGuard->reset();
}

bool IoContext::running() const
{
    return _workGuard && _workGuard->owns_work();
}

void IoContext::join()
{
    StartOrJoin const guard(_inStartOrJoin);
    auto const self = std::this_thread::get_id();
    for (auto& thread : _threadGroup) {
        if (thread.get_id() == self)
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }
    _threadGroup.clear();
}

void IoContext::doWork()
{
    SetThreadName("IoContext thread");
    for (;;) {
        try {
            _context.run();
            return;
        } catch (Exception const& error) {
            Log::log(error);
        } catch (std::exception const& error) {
            Log::log(LogLevel::Failure, "IoContext", error.what());
        } catch (...) {
            Log::log(LogLevel::Failure, "IoContext", "Unknown exception caught in doWork()");
        }
    }
}

} // namespace zt::net
