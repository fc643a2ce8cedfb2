#include "ZtDecoderShared/SessionWriteWork.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtData/Database/MetaDatabaseImpl.h"
#include "ZtDecoderShared/DataCollection.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace zt {

namespace {

char const* const SESSION_WRITE_MODULE = "Decoder";

[[noreturn]] void throwWrite(std::string const& text, char const* function, int line)
{
    ThrowException(Exception(text, SESSION_WRITE_MODULE, 1), function, line);
}

/// The persisted meta items of a run's sessions, session after session: the run's meta goes to
/// its database in one write.
class SessionWriteRunMetas {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Meta;
    using difference_type = std::ptrdiff_t;
    using pointer = Meta*;
    using reference = Meta&;
    using Entry = SessionWriteWork::RunEntry;

    SessionWriteRunMetas() = default;
    SessionWriteRunMetas(Entry const* session, Entry const* end) : _session(session), _end(end)
    {
        if (_session != _end) {
            _item = _session->metas->begin();
            settle();
        }
    }

    reference operator*() const { return *_item; }
    pointer operator->() const { return &*_item; }
    SessionWriteRunMetas& operator++()
    {
        ++_item;
        settle();
        return *this;
    }
    SessionWriteRunMetas operator++(int)
    {
        SessionWriteRunMetas old = *this;
        ++*this;
        return old;
    }
    bool operator==(SessionWriteRunMetas const& other) const
    {
        return _session == other._session && (_session == _end || _item == other._item);
    }

private:
    /// Moves on to the next persisted item, across sessions.
    void settle()
    {
        while (_session != _end) {
            if (_item == _session->metas->end()) {
                if (++_session != _end) {
                    _item = _session->metas->begin();
                }
                continue;
            }
            if (PersistedMetaFilter::shouldPersist(*_item)) {
                return;
            }
            ++_item;
        }
    }

    Entry const* _session = nullptr;
    Entry const* _end = nullptr;
    SessionPages::iterator _item;
};

static_assert(std::forward_iterator<SessionWriteRunMetas>);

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
    StageSessionBatch batch(*this, _batchLists);
    if (batch.take() == 0) {
        return NOTHING_DONE;
    }
    _run.clear();
    AssemblerDatabase* runDatabase = nullptr;
    for (uint32_t n = 0; n < batch.size(); ++n) {
        SessionHeader& header = batch.header(n);
        if (header.numMetas == 0 || (header.session.flags & Session::FILTER) != 0) {
            continue;
        }
        DataCollection const* collection =
            header.handle < _collections.size() ? _collections.at(header.handle) : nullptr;
        AssemblerDatabase* database = databaseOf(collection);
        if (database != runDatabase) {
            writeRun(runDatabase);
            runDatabase = database;
        }
        if (_writeStop.stopped() || database == nullptr) {
            notWritten(header);
            continue;
        }
        _run.push_back({&header, &batch.pages(n)});
    }
    writeRun(runDatabase);
    batch.handOn();
    return KEEP_PAGE;
}

void SessionWriteWork::writeRun(AssemblerDatabase* database)
{
    if (_run.empty()) {
        return;
    }
    _runStored = 0;
    try {
        writeSessions(*database);
    } catch (Exception const& e) {
        _writeStop.stop(e.module().empty() ? e.message() : e.module() + ": " + e.message());
    } catch (std::exception const& e) {
        _writeStop.stop(e.what());
    }
    for (size_t n = _runStored; n < _run.size(); ++n) {
        notWritten(*_run[n].header);
    }
    _run.clear();
}

void SessionWriteWork::writeSessions(AssemblerDatabase& database)
{
    uint64_t const firstSessionId = std::max<uint64_t>(1, database.lastSessionNumber());
    uint64_t const firstMetaId = std::max<uint64_t>(1, database.lastMetaNumber());
    uint64_t metaId = firstMetaId;
    uint64_t bytes = 0;
    // A session that does not continue the database ends the run: those before it are written.
    size_t count = 0;
    for (; count < _run.size(); ++count) {
        SessionData& session = _run[count].header->session;
        uint64_t const sessionId = firstSessionId + count;
        if (session.id != sessionId) {
            break;
        }
        SessionPages& metas = *_run[count].metas;
        ZtAssert(isSessionIdItem(metas.front()));
        uint64_t const sessionFirstMeta = metaId;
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
        bool const anyMeta = metaId != sessionFirstMeta;
        session.metaId1 = anyMeta ? sessionFirstMeta : 0;
        session.metaId2 = anyMeta ? metaId - 1 : 0;
    }

    if (count > 0) {
        if (metaId != firstMetaId) {
            SessionWriteRunMetas first(_run.data(), _run.data() + count);
            SessionWriteRunMetas last(_run.data() + count, _run.data() + count);
            uint64_t const written = database.getMetaDatabase().write(first, last);
            if (written != firstMetaId) {
                throwWrite(fi18n("The meta of sessions %1% to %2% was stored from meta %3%, not from meta %4%",
                                 firstSessionId, firstSessionId + count - 1, written, firstMetaId),
                           __PRETTY_FUNCTION__, __LINE__);
            }
        }
        _runSessions.clear();
        for (size_t n = 0; n < count; ++n) {
            _runSessions.push_back(&_run[n].header->session);
        }
        uint64_t const stored = database.write(_runSessions);
        if (stored != firstSessionId) {
            throwWrite(fi18n("Sessions %1% to %2% were stored from session %3%", firstSessionId,
                             firstSessionId + count - 1, stored),
                       __PRETTY_FUNCTION__, __LINE__);
        }
        _runStored = count;
        _metaBytes += bytes;
    }
    if (count < _run.size()) {
        // Writing it would give the session another id than its packets and meta carry.
        throwWrite(fi18n("Session %1% does not continue the session database, whose next session id is %2%",
                         _run[count].header->session.id, firstSessionId + count),
                   __PRETTY_FUNCTION__, __LINE__);
    }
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
