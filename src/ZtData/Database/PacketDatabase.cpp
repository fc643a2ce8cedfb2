#include "ZtData/Database/PacketDatabase.h"

#include "ZtData/ObjectStore/ObjectStoreDatabaseImpl.h"

#include <vector>

namespace zt {

template class ObjectStoreDatabase<PacketDatabaseFactory>;
// The run form every writer of packets reaches through PacketDatabase::write.
template ObjectNumber ObjectStoreDatabase<PacketDatabaseFactory>::write(std::vector<PacketRecord>::iterator,
                                                                         std::vector<PacketRecord>::iterator);

PacketDatabase::PacketDatabase()
{
    setFactory(std::make_unique<PacketDatabaseFactory>(MAGIC, VERSION));
    getFactory()->setWriteCacheSize(32768);
    removalSignal().connect(
        [this](TablePtr removed, TablePtr next) { onBeforeFileRemoval(std::move(removed), std::move(next)); });
}

PacketDatabase::~PacketDatabase()
{
    removalSignal().disconnect_all_slots();
    std::lock_guard guard(_throttleMutex);
    _throttle.reset();
}

std::string PacketDatabase::extensionList() const
{
    return _pcap ? std::string(PCAP_FILE_EXTENSION) + ";" + ZT_FILE_EXTENSION
                 : std::string(ZT_FILE_EXTENSION) + ";" + PCAP_FILE_EXTENSION;
}

bool PacketDatabase::open(DbStorageLocations const& locations)
{
    return Base::open(locations, FILE_NAME, extensionList());
}

void PacketDatabase::setPCap(bool pcap)
{
    _pcap = pcap;
    if (isOpen())
        setExtensions(extensionList());
}

void PacketDatabase::setThrottle(std::shared_ptr<Throttle>& throttle)
{
    std::lock_guard guard(_throttleMutex);
    _throttle = throttle;
}

void PacketDatabase::throttle()
{
    // Held while throttling: readers pass one at a time.
    std::lock_guard guard(_throttleMutex);
    std::shared_ptr<Throttle> current = _throttle;
    if (current)
        current->throttle();
}

std::uint32_t PacketDatabase::read(std::uint64_t id, PacketData& packet)
{
    throttle();
    ObjectNumber ids[1] = {id};
    PacketData* out = &packet;
    std::uint32_t const n = Base::read(ids, ids + 1, {}, out);
    packet.setId(id);
    return n;
}

std::uint32_t PacketDatabase::read(std::uint64_t first, std::uint32_t count, std::deque<PacketData>& out)
{
    throttle();
    std::vector<ObjectNumber> ids(count);
    for (std::uint32_t i = 0; i < count; ++i)
        ids[i] = first + i;
    auto inserter = std::back_inserter(out);
    return Base::read(ids.begin(), ids.end(), [](unsigned long id, PacketRecord& packet) { packet.setId(id); },
                      inserter);
}

bool PacketDatabase::getTimeRange(std::int64_t& first, std::int64_t& last)
{
    first = 0;
    last = 0;
    if (total() == 0)
        return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
        PacketRecord packet;
        if (Base::read(getFirstId(tier::Any), packet) == 1) {
            first = packet.getTimestamp().tv_sec;
            break;
        }
    }
    PacketRecord packet;
    if (Base::read(getLastId(tier::Any), packet) == 1)
        last = packet.getTimestamp().tv_sec;
    return true;
}

bool PacketDatabase::getLowerBoundPacketPositionByTime(timeval32 const& time, std::uint64_t& id)
{
    PacketRecord probe;
    probe.setTimestamp(time);
    id = 0;
    return getLowerBoundPosition(probe, PacketTimeLessThan(), id);
}

bool PacketDatabase::getUpperBoundPacketPositionByTime(timeval32 const& time, std::uint64_t& id)
{
    PacketRecord probe;
    probe.setTimestamp(time);
    id = 0;
    return getUpperBoundPosition(probe, PacketTimeLessThan(), id);
}

void PacketDatabase::onBeforeFileRemoval(TablePtr removed, TablePtr /*next*/)
{
    if (!_truncHandler || !removed)
        return;
    _truncHandler(FILE_NAME, removed->pathname.getPathnameString(), removed->fileSize, removed->start,
                  removed->start + removed->total.load() - 1, 0);
}

} // namespace zt
