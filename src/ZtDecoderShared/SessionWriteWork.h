#pragma once

// Makes every finished session durable ("write" to "index"): gives the session's persisted meta
// items consecutive meta ids where they lie in the pages, writes them to the meta database of
// the session's collection and then the session to its session database. Meta always goes
// before its session. The sessions of a pass bound for one database go in one meta write and
// one session write, so a crash between the two leaves meta without its session (trimmed at the
// next open), never a session without its meta.
//
// A failed write stops the write path: the error is kept, nothing more is written, and the
// failed session and every later one go on marked filtered (so that no later stage takes them
// for stored) and counted, with a failure log entry; ids in the pages are never left pointing
// at records that do not exist.

#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/SessionPageTake.h"
#include "ZtDecoderShared/WriteStop.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

class AssemblerDatabase;

class SessionWriteWork : public PcsWork {
public:
    SessionWriteWork();
    ~SessionWriteWork() override;

    void setDataCollectionMap(DataCollectionMap const& collections) { _collections = collections; }
    DataCollectionMap const& getDataCollectionMap() const { return _collections; }

    void doInit(StateManager* state) override;
    void start() override;
    /// Writes the sessions waiting (a batch); NOTHING_DONE when none was waiting.
    uint32_t work(MemPage* page) override;
    bool waitsOnlyForInput() const override { return true; }
    /// Drains the input pipeline, then flushes every collection's databases.
    void flush() override;
    void sync() override;

    /// "write.pool.session.pages", "write.pool.meta.pages", "write.metas".
    void stats(unsigned int& sessionPages, unsigned int& metaPages, unsigned long& metaBytes) const;

    /// The error that stopped the write path; empty while writes go on.
    std::string getWriteError() const { return _writeStop.error(); }
    bool writesStopped() const { return _writeStop.stopped(); }
    /// Sessions with meta that were not stored: after a write error, or of an unknown collection.
    uint64_t getUnwrittenSessions() const { return _writeStop.unwritten(); }

    /// A session of a pass bound for the run's database.
    struct RunEntry {
        SessionHeader* header;
        SessionPages* metas;
    };

private:
    /// Writes the run gathered for the database, then starts a new run.
    void writeRun(AssemblerDatabase* database);
    /// Numbers and writes the run's sessions; `_runStored` counts those stored.
    void writeSessions(AssemblerDatabase& database);
    void notWritten(SessionHeader& header);

    DataCollectionMap _collections;
    uint64_t _metaBytes = 0;
    uint64_t _hSessionPages = 0;
    uint64_t _hMetaPages = 0;
    uint64_t _hMetas = 0;
    WriteStop _writeStop;
    std::vector<RunEntry> _run;
    std::vector<Session const*> _runSessions;
    size_t _runStored = 0;
    StageSessionLists _batchLists;
};

} // namespace zt
