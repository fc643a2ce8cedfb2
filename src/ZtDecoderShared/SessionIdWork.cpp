#include "ZtDecoderShared/SessionIdWork.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/SessionPageTake.h"

#include <algorithm>

namespace zt {


SessionIdWork::SessionIdWork(CaptureMode mode) : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, true, "Session Id Work"), _mode(mode)
{
}

SessionIdWork::~SessionIdWork() = default;

void SessionIdWork::validate()
{
    // A pipeline without storage (no collection given) numbers from 1; a database that was
    // given must be open, or the ids would not continue what it holds.
    bool closed = _database != nullptr && !_database->isOpen();
    for (DataCollection const* collection : _collections) {
        AssemblerDatabase const* database = databaseOf(collection);
        closed = closed || (database != nullptr && !database->isOpen());
    }
    if (closed) {
        ThrowException(LogicError(fi18n("Database not open"), "Decoder", 0), __PRETTY_FUNCTION__, __LINE__);
    }
}

void SessionIdWork::start()
{
    PcsWork::start();
    _nextSessionIds.clear();
    if (_collections.size() == 0) {
        _nextSessionIds.push_back(std::max<uint64_t>(1, _database != nullptr ? _database->lastSessionNumber() : 0));
        return;
    }
    for (DataCollection const* collection : _collections) {
        AssemblerDatabase const* database = databaseOf(collection);
        _nextSessionIds.push_back(std::max<uint64_t>(1, database != nullptr ? database->lastSessionNumber() : 0));
    }
}

uint32_t SessionIdWork::work(MemPage* page)
{
    ZtAssert(page == nullptr);
    StageSessionBatch batch(*this, _batchLists);
    if (batch.take() == 0) {
        return NOTHING_DONE;
    }
    for (uint32_t n = 0; n < batch.size(); ++n) {
        numberSession(batch.header(n), batch.pages(n));
    }
    batch.handOn();
    return KEEP_PAGE;
}

void SessionIdWork::numberSession(SessionHeader& header, SessionPages& metas)
{
    SessionData& session = header.session;
    if (_mode == CaptureMode::NETWORK && header.handle != 0) {
        keepInDefaultCollection(metas);
    }
    if (header.numMetas == 0 || (session.flags & Session::FILTER) != 0) {
        return;
    }
    if (header.handle >= _nextSessionIds.size()) {
        // No database numbers it: the later stages take a filtered session for one not stored.
        session.flags |= Session::FILTER;
        ++_unknownCollections;
        return;
    }
    uint64_t& next = _nextSessionIds[header.handle];
    session.id = next;
    Meta& first = metas.front();
    ZtAssert(isSessionIdItem(first));
    setSessionIdValue(first, next);
    if (!session.isCorrelationResult()) {
        ZtAssert(session.first != nullptr);
        PcsPacket::setSessionId(session.first, next);
    }
    ++next;
}

void SessionIdWork::keepInDefaultCollection(SessionPages& pages)
{
    // Another collection's packet database numbers its records by position, not by the ids the
    // assemblers gave: its packets would be stored under other numbers and the session's links
    // would name other records. The session record carries the choice back to its assembler,
    // which hands it to the session's packets.
    for (auto it = pages.page_begin(); it != pages.page_end(); ++it) {
        SessionHeader* header = (*it)->header<SessionHeader>();
        header->handle = 0;
        header->session.collectionHandle = 0;
    }
    ++_keptInDefault;
}

void SessionIdWork::sync()
{
    PcsWork::sync();
    // Each count is logged by what it grew since the last pass.
    auto const logGrowth = [](uint64_t now, uint64_t& logged, auto const& text) {
        if (now == logged)
            return;
        Log::log(LogLevel::Warning, "Decoder", text(now - logged));
        logged = now;
    };
    logGrowth(_keptInDefault, _keptLogged, [](uint64_t count) {
        return fi18n("%1% network sessions were kept in the default collection: collections other than the "
                     "default one store log events only",
                     count);
    });
    logGrowth(_unknownCollections, _unknownLogged, [](uint64_t count) {
        return fi18n("%1% sessions of a collection without a session database were not numbered", count);
    });
}

} // namespace zt
