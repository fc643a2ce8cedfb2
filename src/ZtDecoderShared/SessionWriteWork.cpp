#include "ZtDecoderShared/SessionWriteWork.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Database/MetaDatabaseImpl.h"
#include "ZtDecoderShared/DataCollection.h"

#include <boost/iterator/filter_iterator.hpp>

#include <algorithm>

namespace zt {

namespace {

char const* const SESSION_WRITE_MODULE = "Decoder";

[[noreturn]] void throwWrite(std::string const& text, char const* function, int line)
{
    ThrowException(Exception(text, SESSION_WRITE_MODULE, 1), function, line);
}

} // namespace

SessionWriteWork::SessionWriteWork()
    : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, true, "Session Write Work"),
      _writeStop("Session and meta writes are stopped after a database error: %1%",
                 "%1% sessions with their meta were not written to the databases")
{
}

SessionWriteWork::~SessionWriteWork() = default;

void SessionWriteWork::doInit(StateManager* state)
{
    _hSessionPages =
        state->add("write.pool.session.pages", i18n("The number of session pages ready to be written"), uint64_t(0));
    _hMetaPages = state->add("write.pool.meta.pages", i18n("The number of free meta pages"), uint64_t(0));
    _hMetas = state->add("write.metas", i18n("The number of meta bytes written since capture started"), uint64_t(0));
    _metaBytes = 0;
}

void SessionWriteWork::start()
{
    PcsWork::start();
    _metaBytes = 0;
}

uint32_t SessionWriteWork::work(MemPage* page)
{
    ZtAssert(page == nullptr);
    StageSessionBatch batch(*this);
    if (batch.take() == 0) {
        return NOTHING_DONE;
    }
    for (uint32_t n = 0; n < batch.size(); ++n) {
        storeSession(batch.header(n), batch.pages(n));
    }
    batch.handOn();
    return KEEP_PAGE;
}

void SessionWriteWork::storeSession(SessionHeader& header, SessionPages& metas)
{
    if (header.numMetas == 0 || (header.session.flags & Session::FILTER) != 0) {
        return;
    }
    DataCollection const* collection = header.handle < _collections.size() ? _collections.at(header.handle) : nullptr;
    AssemblerDatabase* database = databaseOf(collection);
    if (_writeStop.stopped() || database == nullptr) {
        notWritten(header);
        return;
    }
    try {
        writeSession(header, metas, *database);
    } catch (Exception const& e) {
        _writeStop.stop(e.module().empty() ? e.message() : e.module() + ": " + e.message());
        notWritten(header);
    } catch (std::exception const& e) {
        _writeStop.stop(e.what());
        notWritten(header);
    }
}

void SessionWriteWork::writeSession(SessionHeader& header, SessionPages& metas, AssemblerDatabase& database)
{
    SessionData& session = header.session;
    uint64_t const sessionId = std::max<uint64_t>(1, database.lastSessionNumber());
    uint64_t metaId = std::max<uint64_t>(1, database.lastMetaNumber());
    if (session.id != sessionId) {
        // Writing it would give the session another id than its packets and meta carry.
        throwWrite(fi18n("Session %1% does not continue the session database, whose next session id is %2%",
                         session.id, sessionId),
                   __PRETTY_FUNCTION__, __LINE__);
    }
    ZtAssert(isSessionIdItem(metas.front()));

    uint64_t const firstMetaId = metaId;
    uint64_t bytes = 0;
    for (Meta& meta : metas) {
        if (isSessionIdItem(meta)) {
            // Every page opens with the session's id item: all of them name the stored id.
            setSessionIdValue(meta, sessionId);
        }
        if (!PersistedMetaFilter::shouldPersist(meta)) {
            continue;
        }
        meta.setValues(metaId++, sessionId);
        bytes += meta.getSize() + 8u;
    }
    bool const anyMeta = metaId != firstMetaId;
    session.metaId1 = anyMeta ? firstMetaId : 0;
    session.metaId2 = anyMeta ? metaId - 1 : 0;

    if (anyMeta) {
        using Persisted = boost::filter_iterator<PersistedMetaFilter, SessionPages::iterator>;
        Persisted first(PersistedMetaFilter(), metas.begin(), metas.end());
        Persisted last(PersistedMetaFilter(), metas.end(), metas.end());
        uint64_t const written = database.getMetaDatabase().write(first, last);
        if (written != firstMetaId) {
            throwWrite(fi18n("The meta of session %1% was stored as meta %2%, not as meta %3%", sessionId, written,
                             firstMetaId),
                       __PRETTY_FUNCTION__, __LINE__);
        }
    }
    uint64_t const stored = database.write(static_cast<Session&>(session));
    if (stored != sessionId) {
        throwWrite(fi18n("Session %1% was stored as session %2%", sessionId, stored), __PRETTY_FUNCTION__, __LINE__);
    }
    _metaBytes += bytes;
}

void SessionWriteWork::notWritten(SessionHeader& header)
{
    // The later stages take a filtered session for one that was not stored.
    header.session.flags |= Session::FILTER;
    _writeStop.addUnwritten(1);
}

void SessionWriteWork::flush()
{
    PcsWork::flush();
    for (DataCollection* collection : _collections) {
        if (AssemblerDatabase* database = databaseOf(collection)) {
            database->flush();
        }
    }
}

void SessionWriteWork::sync()
{
    PcsWork::sync();
    if (_state != nullptr && _hMetas != 0) {
        _state->set(_hMetaPages, uint64_t(_manager != nullptr ? _manager->size(_pool, _pipeline) : 0));
        _state->set(_hMetas, _metaBytes);
    }
    _writeStop.logUnwritten();
}

void SessionWriteWork::stats(unsigned int& sessionPages, unsigned int& metaPages, unsigned long& metaBytes) const
{
    sessionPages = 0;
    metaPages = 0;
    metaBytes = 0;
    if (_state != nullptr && _hMetas != 0) {
        _state->get(_hSessionPages, sessionPages, false);
        _state->get(_hMetaPages, metaPages, false);
        uint64_t bytes = 0;
        _state->get(_hMetas, bytes, false);
        metaBytes = bytes;
    }
}

} // namespace zt
