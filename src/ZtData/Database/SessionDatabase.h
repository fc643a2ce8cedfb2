#pragma once

// The session database: a rolling database of fixed-length session records. Sessions read back
// carry their database id. Member templates are defined in SessionDatabaseImpl.h.

#include "ZtData/Database/MetaDatabase.h"
#include "ZtData/Database/ObjectStoreFSFactory.h"
#include "ZtData/Database/SessionManifest.h"
#include "ZtData/Database/SessionRecord.h"
#include "ZtData/Database/EngineFacade.h"
#include "ZtData/ObjectStore/ObjectStoreDatabase.h"
#include "ZtData/ObjectStore/ObjectStoreFS.h"
#include "ZtData/Records/SessionData.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace zt {

using SessionStoreFactory = ObjectStoreFSFactory<ObjectStoreFS<Session, SessionManifest>, SessionRecord>;
using SessionEngine = ObjectStoreDatabase<SessionStoreFactory>;

class SessionDatabase : public EngineFacade<SessionEngine> {
public:
    static constexpr char const* FILE_NAME = "session";
    static constexpr char const* FILE_EXTENSION = "ztsdb";
    static constexpr std::uint32_t MAGIC = 0x704CBAD7;
    static constexpr std::uint32_t VERSION = 10;

    SessionDatabase();
    ~SessionDatabase();
    SessionDatabase(SessionDatabase const&) = delete;
    SessionDatabase& operator=(SessionDatabase const&) = delete;

    std::uint32_t read(unsigned long id, SessionData& session);
    std::uint32_t read(unsigned long firstId, std::uint32_t count, std::vector<SessionData>& objects);
    template <class IdIterator, class OutputIterator>
    requires(!std::is_arithmetic_v<IdIterator>)
    std::uint32_t read(IdIterator first, IdIterator last, OutputIterator out);

    // Appends the session; returns its id.
    ObjectNumber write(Session& session);
    ObjectNumber write(unsigned long id, Session& session);
    // Appends the sessions in order in one write; returns the first one's id (0 when none).
    ObjectNumber write(std::vector<Session const*> const& sessions);

    ObjectNumber getPrevValidObjectNumber(ObjectNumber id) const { return _engine.getPrevValidObjectNumber(id); }
    // Defined by the engine's implementation header (SessionDatabaseImpl.h includes it).
    template <class Compare>
    bool getLowerBoundPosition(SessionEngine::Object const& key, Compare compare, ObjectNumber& id)
    {
        return _engine.getLowerBoundPosition(key, compare, id);
    }

    void onBeforeFileRemoval(TablePtr removed, TablePtr next);
};

extern template class ObjectStoreDatabase<SessionStoreFactory>;

} // namespace zt
