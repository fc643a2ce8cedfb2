#pragma once

// Gives every parsed session its session id, on one thread, in the order sessions leave
// parsing ("parsed" to "id"). Ids continue the numbering of the session database of the
// session's own collection; a session without meta or one a rule filtered takes none, so the
// ids given in each collection are consecutive. In network capture every session stays in the
// default collection: the assemblers number packets in one sequence against the default
// database, so only its packet database stores them under their ids.

#include "ZtDecoderShared/DataCollectionMap.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/SessionPageTake.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace zt {

class AssemblerDatabase;
class Meta;
template <class T>
class MemPageCollectionV;

class SessionIdWork : public PcsWork {
public:
    explicit SessionIdWork(CaptureMode mode);
    ~SessionIdWork() override;

    CaptureMode captureMode() const { return _mode; }
    /// The default collection's database; its next session number seeds the ids at start when
    /// no collection map was given.
    void setDatabase(AssemblerDatabase* database) { _database = database; }
    AssemblerDatabase* getDatabase() const { return _database; }
    /// The collections by handle: each numbers against its own session database.
    void setDataCollectionMap(DataCollectionMap const& collections) { _collections = collections; }
    /// The id the next eligible session of the collection receives (0 for an unknown one).
    uint64_t nextSessionId(uint8_t collection = 0) const
    {
        return collection < _nextSessionIds.size() ? _nextSessionIds[collection] : 0;
    }
    /// Sessions of a collection the stage does not know, passed on filtered.
    uint64_t getUnknownCollectionCount() const { return _unknownCollections; }
    /// Network sessions that the parse put in another collection, kept in the default one.
    uint64_t getKeptInDefaultCount() const { return _keptInDefault; }

    /// Fails when a database given is not open.
    void validate() override;
    void start() override;
    /// Numbers the sessions waiting (a batch); NOTHING_DONE when none was waiting.
    uint32_t work(MemPage* page) override;
    bool waitsOnlyForInput() const override { return true; }
    void sync() override;
    void doInit(StateManager* /*state*/) override {}

private:
    void numberSession(SessionHeader& header, MemPageCollectionV<Meta>& metas);
    void keepInDefaultCollection(MemPageCollectionV<Meta>& pages);

    AssemblerDatabase* _database = nullptr;
    DataCollectionMap _collections;
    std::vector<uint64_t> _nextSessionIds;
    std::atomic<uint64_t> _unknownCollections{0};
    uint64_t _unknownLogged = 0;
    std::atomic<uint64_t> _keptInDefault{0};
    uint64_t _keptLogged = 0;
    CaptureMode _mode;
    StageSessionLists _batchLists;
};

} // namespace zt
