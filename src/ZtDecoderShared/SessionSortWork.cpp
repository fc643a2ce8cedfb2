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

void SessionSortWork::setNextSessionId(uint8_t collection, uint64_t id)
{
    if (collection >= _sequences.size()) {
        _sequences.resize(collection + 1u);
    }
    _sequences[collection].next = id;
}

uint64_t SessionSortWork::getNextSessionId(uint8_t collection) const
{
    return collection < _sequences.size() ? _sequences[collection].next : 0;
}

void SessionSortWork::doInit(StateManager* /*state*/)
{
    uint32_t queued = 0;
    for (Sequence const& sequence : _sequences) {
        queued += static_cast<uint32_t>(sequence.queue.size());
    }
    _queuedSessions = queued;
}

uint32_t SessionSortWork::work(MemPage* page)
{
    ZtAssert(page == nullptr);
    auto pages = std::make_unique<SessionPages>();
    SessionHeader* header = takeStageSession(*this, *pages);
    if (header == nullptr) {
        return NOTHING_DONE;
    }
    if (header->handle >= _sequences.size() || _sequences[header->handle].next == 0) {
        return KEEP_PAGE; // unsorted until the collection's first id is known
    }
    Sequence& sequence = _sequences[header->handle];
    SessionData const& session = header->session;
    if (session.id == 0) {
        return KEEP_PAGE; // never numbered (filtered, or without meta), never waited for
    }
    // A session that was numbered takes its turn even when a rule filtered it afterwards:
    // passing it out of turn would leave a hole that every later session waits behind.
    if (session.id <= sequence.next) {
        // The expected one; an id already passed cannot wait for anything either.
        if (session.id == sequence.next) {
            ++sequence.next;
        }
        pages.reset();
    } else {
        sequence.queue.push(std::move(pages));
        ++_queuedSessions;
    }
    release(sequence);
    return KEEP_PAGE;
}

bool SessionSortWork::release(Sequence& sequence)
{
    bool released = false;
    while (!sequence.queue.empty() && sessionId(*sequence.queue.top()) == sequence.next) {
        ++sequence.next;
        sequence.queue.pop(); // the held session goes on as it is destroyed
        --_queuedSessions;
        released = true;
    }
    return released;
}

bool SessionSortWork::processQueue()
{
    bool released = false;
    for (Sequence& sequence : _sequences) {
        released = release(sequence) || released;
    }
    return released;
}

void SessionSortWork::clearQueue()
{
    for (Sequence& sequence : _sequences) {
        while (!sequence.queue.empty()) {
            sequence.queue.pop();
        }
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
