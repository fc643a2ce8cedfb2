#include "ZtNetwork/IoContext.h"

#include "ZtNetwork/LeakCounter.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Debug.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtCore/Log.h"
#include "ZtUtils/SystemUtils.h"

#include <string>

namespace zt::net {

namespace {

LeakCounter contexts("Possible leak of ZtNetwork::IoContext - count is now ",
                     "Possible leak of ZtNetwork::IoContext - count is ");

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
    contexts.add();
}

IoContext::~IoContext()
{
    _context.stop();
    join();
    contexts.remove();
}

std::uint32_t IoContext::getContextCount()
{
    return contexts.count();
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
