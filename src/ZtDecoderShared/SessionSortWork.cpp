#include "ZtDecoderShared/SessionSortWork.h"

#include "ZtCore/Assert.h"

namespace zt {

namespace {

uint64_t sessionId(SessionPages const& pages)
{
    return pages.getHeader<SessionHeader>()->session.id;
}

} // namespace

bool SessionSortWork::GreaterSessionId::operator()(Held const& a, Held const& b) const
{
    return sessionId(*a) > sessionId(*b);
}

SessionSortWork::SessionSortWork() : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, true, "Session Sort Work") {}

SessionSortWork::~SessionSortWork() = default;

uint32_t SessionSortWork::getStats() const
{
    return getWaitingPages() + _queuedSessions;
}

void SessionSortWork::doInit(StateManager* /*state*/)
{
    _queuedSessions = static_cast<uint32_t>(_queue.size());
}

uint32_t SessionSortWork::work(MemPage* page)
{
    ZtAssert(page == nullptr);
    auto pages = std::make_unique<SessionPages>();
    SessionHeader* header = takeStageSession(*this, *pages);
    if (header == nullptr) {
        return NOTHING_DONE;
    }
    if (_nextSessionId == 0) {
        return KEEP_PAGE; // unsorted until the first id is known
    }
    SessionData const& session = header->session;
    if (session.id == 0) {
        return KEEP_PAGE; // never numbered (filtered, or without meta), never waited for
    }
    // A session that was numbered takes its turn even when a rule filtered it afterwards:
    // passing it out of turn would leave a hole that every later session waits behind.
    if (session.id <= _nextSessionId) {
        // The expected one; an id already passed cannot wait for anything either.
        if (session.id == _nextSessionId) {
            ++_nextSessionId;
        }
        pages.reset();
    } else {
        _queue.push(std::move(pages));
        ++_queuedSessions;
    }
    processQueue();
    return KEEP_PAGE;
}

bool SessionSortWork::processQueue()
{
    bool released = false;
    while (!_queue.empty() && sessionId(*_queue.top()) == _nextSessionId) {
        ++_nextSessionId;
        _queue.pop(); // the held session goes on as it is destroyed
        --_queuedSessions;
        released = true;
    }
    return released;
}

void SessionSortWork::clearQueue()
{
    while (!_queue.empty()) {
        _queue.pop();
    }
    _queuedSessions = 0;
}

void SessionSortWork::flush()
{
    PcsWork::flush();
    clearQueue();
}

void SessionSortWork::sync()
{
    PcsWork::sync();
}

} // namespace zt
