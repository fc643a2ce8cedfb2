#include "ZtData/Database/SessionDatabaseImpl.h"

#include <vector>

namespace zt {

template class ObjectStoreDatabase<SessionStoreFactory>;

SessionDatabase::SessionDatabase()
{
    _engine.setFactory(std::make_unique<SessionStoreFactory>(MAGIC, VERSION));
    setWriteCacheSize(16384);
    _engine.removalSignal().connect(
        [this](TablePtr removed, TablePtr next) { onBeforeFileRemoval(std::move(removed), std::move(next)); });
}

SessionDatabase::~SessionDatabase()
{
    _engine.removalSignal().disconnect_all_slots();
}

std::uint32_t SessionDatabase::read(unsigned long id, SessionData& session)
{
    ObjectNumber ids[1] = {id};
    SessionData* out = &session;
    std::uint32_t const n = _engine.read(ids, ids + 1, {}, out);
    session.id = id;
    return n;
}

std::uint32_t SessionDatabase::read(unsigned long firstId, std::uint32_t count, std::vector<SessionData>& objects)
{
    objects.resize(count);
    std::vector<ObjectNumber> ids(count);
    for (std::uint32_t i = 0; i < count; ++i)
        ids[i] = firstId + i;
    auto out = objects.begin();
    std::uint32_t const n =
        _engine.read(ids.begin(), ids.end(), [](unsigned long id, SessionRecord& session) { session.id = id; }, out);
    objects.resize(n);
    return n;
}

ObjectNumber SessionDatabase::write(Session& session)
{
    SessionRecord record[1] = {SessionRecord(session)};
    return _engine.write(record, record + 1);
}

ObjectNumber SessionDatabase::write(std::vector<Session const*> const& sessions)
{
    std::vector<SessionRecord> records;
    records.reserve(sessions.size());
    for (Session const* session : sessions)
        records.emplace_back(*session);
    return _engine.write(records.data(), records.data() + records.size());
}

ObjectNumber SessionDatabase::write(unsigned long id, Session& session)
{
    return _engine.write(id, SessionRecord(session));
}

void SessionDatabase::onBeforeFileRemoval(TablePtr removed, TablePtr next)
{
    reportRemoval(FILE_NAME, removed, next && next->first ? next->first->metaId1 : 0);
}

} // namespace zt
