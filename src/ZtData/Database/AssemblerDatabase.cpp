#include "ZtData/Database/AssemblerDatabase.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtUtils/Periodic.h"
#include "ZtUtils/Values/Variant.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <locale>
#include <set>
#include <sstream>

namespace zt {

char const* AssemblerDatabase::SESSION_DB = SessionDatabase::FILE_NAME;
char const* AssemblerDatabase::META_DB = MetaDatabase::FILE_NAME;
char const* AssemblerDatabase::PACKET_DB = PacketDatabase::FILE_NAME;

namespace {

constexpr std::uint32_t SOUND_SESSION_LIMIT = 200000;
constexpr std::uint32_t SOUND_PACKET_LIMIT = 1000000;
constexpr std::uint32_t PACKET_BATCH = 10000;
constexpr std::uint32_t MAX_TRIM_FILES = 10;
constexpr std::uint32_t SMALL_DATABASE_FILES = 20;

void info(char const* module, std::string const& text) { Log::log(LogLevel::Info, module, text); }
void warn(char const* module, std::string const& text) { Log::log(LogLevel::Warning, module, text); }

// The last stored id of a database whose lastObjectNumber is one past it.
std::uint64_t lastStored(std::uint64_t lastObjectNumber) { return lastObjectNumber ? lastObjectNumber - 1 : 0; }

// Narrows a range to a database's stored ids; 0 at either end means "from the first" or "to the last".
void clampToStored(std::uint64_t& first, std::uint64_t& last, std::uint64_t firstObjectNumber,
                   std::uint64_t lastObjectNumber)
{
    if (first == 0 || first < firstObjectNumber)
        first = firstObjectNumber;
    if (last == 0 || last > lastStored(lastObjectNumber))
        last = lastStored(lastObjectNumber);
}

// Refuses a trim that would delete more than ten store files: that many usually means a lost
// mount point rather than damage, and the operator has to decide. The preview lists the file the
// trim cuts first and the files it deletes after it; only those are counted and named.
template <class Db>
void checkTrimLimit(Db const& db, std::uint64_t point, char const* module, char const* message)
{
    auto const files = db.getFilesAffectedByTrim(point);
    if (files.size() > MAX_TRIM_FILES) {
        // The preview follows the table list, oldest first; order the numbers anyway rather than
        // assert on what came from disk.
        std::uint32_t const lower = std::min(files.front()->filenum, files.back()->filenum);
        std::uint32_t const upper = std::max(files.front()->filenum, files.back()->filenum);
        ThrowException(ObjectStoreError(fi18n(message, files.size() - 1, lower + 1, upper), module, 139),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

} // namespace

AssemblerDatabase::AssemblerDatabase()
{
    _packetDb.setDb(this);
    _metaDb.setDb(this);
    _sessionDb.setDb(this);
    // Each database reports the store files it is about to remove; pass them on to the listener.
    TruncEventHandler const relay = [this](std::string const& kind, std::string const& path, std::uint64_t size,
                                           std::uint64_t firstId, std::uint64_t lastId, std::uint64_t reference) {
        fireTruncEvent(kind, path, size, firstId, lastId, reference);
    };
    _packetDb.setTruncEventHandler(relay);
    _metaDb.setTruncEventHandler(relay);
    _sessionDb.setTruncEventHandler(relay);
}

AssemblerDatabase::~AssemblerDatabase() = default;

bool AssemblerDatabase::isOpen() const
{
    if (_packetDbInUse)
        return _packetDb.isOpen() || _metaDb.isOpen() || _sessionDb.isOpen();
    return _metaDb.isOpen() || _sessionDb.isOpen();
}

void AssemblerDatabase::setWriteCacheSize(std::uint32_t packet, std::uint32_t meta, std::uint32_t session)
{
    _packetDb.setWriteCacheSize(packet);
    _metaDb.setWriteCacheSize(meta);
    _sessionDb.setWriteCacheSize(session);
}

void AssemblerDatabase::setMaxStoreCacheSize(std::uint16_t packet, std::uint16_t meta, std::uint16_t session)
{
    _packetDb.setMaxStoreCacheSize(packet);
    _metaDb.setMaxStoreCacheSize(meta);
    _sessionDb.setMaxStoreCacheSize(session);
}

void AssemblerDatabase::setMaxFileSize(std::uint32_t packet, std::uint32_t meta, std::uint32_t session)
{
    _packetDb.setFileMaxSize(packet);
    _metaDb.setFileMaxSize(meta);
    _sessionDb.setFileMaxSize(session);
}

void AssemblerDatabase::setFlags(std::uint32_t session, std::uint32_t meta, std::uint32_t packet)
{
    if (!(meta & ObjectStoreFlags::OBJECT_SIZE_16_BITS))
        ThrowException(
            ArgumentError(fi18n("The meta database flags %1% lack the 16-bit object size flag", meta), "Database", 0),
            __PRETTY_FUNCTION__, __LINE__);
    _sessionFlags = session;
    _metaFlags = meta;
    _packetFlags = packet;
}

void AssemblerDatabase::removeFlag(std::uint32_t flags)
{
    auto clear = [flags](auto& db) {
        std::uint32_t const current = db.getFlags();
        if (current & flags)
            db.setFlags(current & ~flags);
    };
    clear(_packetDb);
    clear(_metaDb);
    clear(_sessionDb);
}

void AssemblerDatabase::setHash(std::string const& algorithm, std::string const& databases, File const& directory)
{
    if (algorithm.empty() || algorithm == "none") {
        removeFlag(ObjectStoreFlags::HASH_MASK);
        return;
    }
    std::uint32_t hash = 0;
    if (algorithm == "sha256")
        hash = ObjectStoreFlags::HASH_SHA256;
    else if (algorithm == "sha1")
        hash = ObjectStoreFlags::HASH_SHA1;
    else if (algorithm == "md5")
        hash = ObjectStoreFlags::HASH_MD5;
    else
        ThrowException(ArgumentError(fi18n("Unrecognized hash type %1%", algorithm), "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    auto apply = [&](auto& db, char const* name) {
        std::uint32_t const flags = db.getFlags();
        if (databases.find(name) != std::string::npos)
            db.setFlags(flags | hash);
        else
            db.setFlags(flags & ~std::uint32_t(ObjectStoreFlags::HASH_MASK));
        db.setHashDir(directory);
    };
    apply(_sessionDb, SESSION_DB);
    apply(_metaDb, META_DB);
    apply(_packetDb, PACKET_DB);
}

void AssemblerDatabase::parseLocations(std::string const& packet, std::string const& meta, std::string const& session,
                                       std::string const& defaultUnit, std::vector<DbDirectory>& packetOut,
                                       std::vector<DbDirectory>& metaOut, std::vector<DbDirectory>& sessionOut,
                                       tier::TieredStorage tier)
{
    DbDirectory::parseLocations(packet, packetOut, defaultUnit, tier);
    DbDirectory::parseLocations(meta, metaOut, defaultUnit, tier);
    DbDirectory::parseLocations(session, sessionOut, defaultUnit, tier);
}

void AssemblerDatabase::open(std::vector<DbDirectory> const& packet, std::vector<DbDirectory> const& meta,
                             std::vector<DbDirectory> const& session, bool syncPackets)
{
    _openFailure = false;
    if (packet.empty() && meta.empty() && session.empty()) {
        info("Database", fi18n("Databases cannot be opened because locations were not specified"));
        return;
    }
    _validateChains = false;
    _sessionDbTrimmed = false;
    auto failed = [this] {
        _openFailure = true;
        try {
            close();
        } catch (...) {
        }
    };
    try {
        openDbs(packet, meta, session);
        if (trimCorruption(syncPackets)) {
            openDbs(packet, meta, session);
            validateChains();
        } else if (_validateChains) {
            validateChains();
        }
        fireOpenEvent();
    } catch (std::exception const& e) {
        Log::log("Database", e);
        failed();
        throw;
    } catch (...) {
        Log::log(LogLevel::Failure, "Database", fi18n("Unknown exception opening databases"));
        failed();
        throw;
    }
}

void AssemblerDatabase::openDbs(std::vector<DbDirectory> const& packet, std::vector<DbDirectory> const& meta,
                                std::vector<DbDirectory> const& session)
{
    boost::thread_group group;
    boost::exception_ptr packetError, metaError, sessionError;
    if (!_packetDb.isOpen() && !packet.empty()) {
        _packetDbInUse = true;
        group.create_thread([this, packet, &packetError] { openPacketDb(packet, packetError); });
    } else {
        _packetDbInUse = false;
    }
    if (!_metaDb.isOpen() && !meta.empty())
        group.create_thread([this, meta, &metaError] { openMetaDb(meta, metaError); });
    if (!_sessionDb.isOpen() && !session.empty()) {
        try {
            try {
                verifyLastObjectFile(session, std::string("*.") + SessionDatabase::FILE_EXTENSION);
            } catch (std::exception const& e) {
                Log::log("session", e);
            }
            _sessionDb.setFlags(_sessionDb.getFlags() | _sessionFlags);
            _sessionDb.open(session, SessionDatabase::FILE_NAME, SessionDatabase::FILE_EXTENSION);
        } catch (...) {
            sessionError = boost::current_exception();
        }
    }
    group.join_all();
    for (auto const& error : {packetError, metaError, sessionError})
        if (error)
            boost::rethrow_exception(error);
}

void AssemblerDatabase::openPacketDb(std::vector<DbDirectory> locations, boost::exception_ptr& error)
{
    if (locations.empty())
        return;
    try {
        _packetDb.setFlags(_packetDb.getFlags() | _packetFlags);
        _packetDb.open(locations);
        _packetDb.afterOpen();
    } catch (...) {
        error = boost::current_exception();
    }
}

void AssemblerDatabase::openMetaDb(std::vector<DbDirectory> locations, boost::exception_ptr& error)
{
    try {
        try {
            verifyLastObjectFile(locations, std::string("*.") + MetaDatabase::FILE_EXTENSION);
        } catch (std::exception const& e) {
            Log::log("meta", e);
        }
        // setFlags refuses a meta word without it, so this cannot fail.
        ZtAssert(_metaFlags & ObjectStoreFlags::OBJECT_SIZE_16_BITS);
        _metaDb.setFlags(_metaDb.getFlags() | _metaFlags);
        _metaDb.open(locations, MetaDatabase::FILE_NAME, MetaDatabase::FILE_EXTENSION);
    } catch (...) {
        error = boost::current_exception();
    }
}

void AssemblerDatabase::close()
{
    flush();
    _packetDb.close();
    _metaDb.close();
    _sessionDb.close();
}

void AssemblerDatabase::flush()
{
    if (_packetDb.isOpen())
        _packetDb.flush();
    if (_metaDb.isOpen())
        _metaDb.flush();
    if (_sessionDb.isOpen())
        _sessionDb.flush();
}

void AssemblerDatabase::fireOpenEvent()
{
    if (_openCallback)
        _openCallback(this, _sessionDbTrimmed);
}

void AssemblerDatabase::fireTruncEvent(std::string const& database, std::string const& file, std::uint64_t a,
                                       std::uint64_t b, std::uint64_t c, std::uint64_t d)
{
    if (_truncCallback)
        _truncCallback(database, file, a, b, c, d);
}

boost::posix_time::ptime AssemblerDatabase::getMostRecentFileCreatedTime() const
{
    boost::posix_time::ptime latest = EPOCH_START;
    auto consider = [&latest](auto const& table) {
        if (table && !table->fileCreationTime.is_special())
            latest = std::max(latest, table->fileCreationTime);
    };
    consider(_sessionDb.getNewestTable(tier::Any));
    consider(_metaDb.getNewestTable(tier::Any));
    consider(_packetDb.getNewestTable(tier::Any));
    if (latest == EPOCH_START)
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    return latest;
}

void AssemblerDatabase::validMetaRange(std::uint64_t& first, std::uint64_t& last) const
{
    clampToStored(first, last, firstMetaNumber(), lastMetaNumber());
}

std::pair<std::uint64_t, std::uint64_t> AssemblerDatabase::validateSessionRange(std::uint64_t first,
                                                                                std::uint64_t last) const
{
    clampToStored(first, last, firstSessionNumber(), lastSessionNumber());
    return {first, last};
}

std::uint32_t AssemblerDatabase::read(std::uint64_t id, PacketData& packet) { return _packetDb.read(id, packet) ? 1 : 0; }

std::uint32_t AssemblerDatabase::read(std::uint64_t id, Meta& meta) { return _metaDb.read(id, meta) ? 1 : 0; }

std::uint32_t AssemblerDatabase::read(std::uint64_t id, SessionData& session)
{
    // Only the stored part is read; a reused record must not keep links to packets of an
    // earlier read, which the join would otherwise follow.
    session.reset(true);
    return _sessionDb.read(id, session) ? 1 : 0;
}

void AssemblerDatabase::write(std::uint64_t id, PacketData& packet)
{
    ZtAssert(packet.getId() == id);
    _packetDb.write(id, packet);
}

std::uint64_t AssemblerDatabase::write(Session& session) { return _sessionDb.write(session); }

std::uint64_t AssemblerDatabase::write(std::uint64_t id, Session& session) { return _sessionDb.write(id, session); }

std::uint64_t AssemblerDatabase::write(std::vector<Session const*> const& sessions)
{
    return _sessionDb.write(sessions);
}

std::uint64_t AssemblerDatabase::write(std::vector<Meta>& meta) { return _metaDb.write(meta.begin(), meta.end()); }

std::uint32_t AssemblerDatabase::readPacket(std::uint64_t first, std::uint64_t last, std::deque<PacketData>& packets)
{
    // The ids may come from a reparse request: refuse instead of asserting.
    if (first == 0 || last == 0 || first > last)
        ThrowException(ArgumentError(fi18n("Invalid packet range %1% to %2%", first, last), "Database", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    return _packetDb.read(first, static_cast<std::uint32_t>(last - first + 1), packets);
}

std::uint32_t AssemblerDatabase::readSession(std::uint64_t first, std::uint64_t last,
                                             std::vector<SessionData>& sessions)
{
    if (first > last)
        return 0;
    return _sessionDb.read(first, static_cast<std::uint32_t>(last - first + 1), sessions);
}

std::uint32_t AssemblerDatabase::readMeta(std::uint64_t first, std::uint64_t last, std::vector<Meta>& meta)
{
    meta.clear();
    if (first == 0 || last == 0 || first > last)
        return 0;
    auto const count = static_cast<std::uint32_t>(last - first + 1);
    if (count == 0)
        return 0;
    return _metaDb.read(first, count, meta);
}

std::uint32_t AssemblerDatabase::removePacketFilesOlderThan(boost::posix_time::ptime const& time)
{
    return _packetDb.removeFilesOlderThan(time, true);
}

std::uint32_t AssemblerDatabase::removeMetaFilesOlderThan(boost::posix_time::ptime const& time)
{
    return _metaDb.removeFilesOlderThan(time, true);
}

std::uint32_t AssemblerDatabase::removeSessionFilesOlderThan(boost::posix_time::ptime const& time)
{
    return _sessionDb.removeFilesOlderThan(time, true);
}

// ---- whole sessions

std::uint32_t AssemblerDatabase::readFullSession(std::uint64_t id, std::uint32_t payloadLimit, SessionData& session,
                                                 std::deque<PacketData>& packets)
{
    if (!read(id, session))
        return 0;
    readPackets(payloadLimit, session, packets);
    return 1;
}

std::uint32_t AssemblerDatabase::readSession(std::uint64_t id, std::uint32_t payloadLimit, SessionData& session,
                                             std::deque<PacketData>& packets)
{
    return readFullSession(id, payloadLimit, session, packets);
}

std::uint32_t AssemblerDatabase::readSession(std::uint64_t id, std::uint32_t payloadLimit, SessionData& session,
                                             std::vector<Meta>& meta, std::deque<PacketData>& packets)
{
    if (!readFullSession(id, payloadLimit, session, packets))
        return 0;
    readMeta(session.metaId1, session.metaId2, meta);
    assignSessionAppType(session, meta);
    return 1;
}

std::uint32_t AssemblerDatabase::readSession(std::uint64_t id, SessionData& session, std::vector<Meta>& meta)
{
    if (!read(id, session))
        return 0;
    return readMeta(session.metaId1, session.metaId2, meta);
}

std::uint32_t AssemblerDatabase::readMeta(std::uint64_t sessionId, std::vector<Meta>& meta)
{
    SessionData session;
    if (!read(sessionId, session))
        return 0;
    return readMeta(session.metaId1, session.metaId2, meta);
}

std::uint32_t AssemblerDatabase::readPackets(std::uint32_t payloadLimit, SessionData& session,
                                             std::deque<PacketData>& packets)
{
    packets.clear();
    if (session.firstPacketId > _packetDb.getLastId(tier::Any)) {
        if (!(session.flags & Session::FILTER))
            session.flags |= Session::INCOMPLETE;
        return 0;
    }
    bool brokenLink = false;
    std::uint64_t const stoppedAt = followPacketChain(payloadLimit, session.firstPacketId, packets, brokenLink);
    if (brokenLink) {
        session.flags |= Session::TERMINATED;
        warn("Data",
             fi18n("Encounted corrupted packet for session %1% referencing packet %2%, marking session as "
                   "TERMINATED",
                   session.id, stoppedAt));
    }
    if (session.firstPacketId != 0 && packets.empty())
        session.flags |= SESSION_PACKETS_REMOVED;
    else if (stoppedAt != 0)
        session.flags |= Session::INCOMPLETE;
    joinSessionData(session, packets);
    return static_cast<std::uint32_t>(packets.size());
}

std::uint32_t AssemblerDatabase::readPackets(std::uint32_t payloadLimit, std::uint64_t firstPacketId,
                                             std::deque<PacketData>& packets)
{
    packets.clear();
    bool brokenLink = false;
    followPacketChain(payloadLimit, firstPacketId, packets, brokenLink);
    return static_cast<std::uint32_t>(packets.size());
}

std::uint64_t AssemblerDatabase::followPacketChain(std::uint32_t payloadLimit, std::uint64_t firstPacketId,
                                                   std::deque<PacketData>& packets, bool& brokenLink)
{
    std::uint64_t const limit = payloadLimit ? payloadLimit : NO_PAYLOAD_LIMIT;
    std::uint64_t const end = _packetDb.lastObjectNumber();
    std::uint64_t id = firstPacketId;
    std::uint64_t expectedPrev = 0;
    std::uint64_t payload = 0;
    while (id != 0 && payload < limit && id < end) {
        packets.emplace_back();
        if (!read(id, packets.back())) {
            packets.pop_back();
            break;
        }
        if (packets.back().getSessionPrevId() != expectedPrev) {
            packets.pop_back();
            if (!packets.empty())
                packets.back().setSessionNextId(0);
            brokenLink = true;
            break;
        }
        expectedPrev = id;
        id = packets.back().getSessionNextId();
        payload += packets.back().getPayloadSize();
    }
    if (payload >= limit && !packets.empty())
        packets.back().setSessionNextId(0);
    return id;
}

void AssemblerDatabase::joinSessionData(SessionData& session, std::deque<PacketData>& packets)
{
    session.flags &= ~std::uint32_t(Session::ASSEMBLED);
    if (!packets.empty()) {
        PacketData* previous = nullptr;
        for (auto& packet : packets) {
            if (!previous) {
                // The read walk only returns chains that start without a previous packet.
                ZtAssert(packet.getSessionPrevId() == 0);
                packet.setId(session.firstPacketId);
            } else {
                packet.setId(previous->getSessionNextId());
                if (packet.getFlags() & PacketData::FLAGS_ALERT)
                    session.flags |= SESSION_ALERT;
            }
            session.linkPacket(&packet);
            previous = &packet;
        }
        // The stream key of network sessions comes from decoding the first packet; log events
        // carry their key in the session record already, so it is left as read.
    }
    if (session.flags & Session::CLIENT_SIDE) {
        session.streams[0].flags |= STREAM_CLIENT;
        session.streams[1].flags |= STREAM_SERVER;
    } else if (session.flags & Session::SERVER_SIDE) {
        session.streams[1].flags |= STREAM_CLIENT;
        session.streams[0].flags |= STREAM_SERVER;
    } else {
        session.setClientServer(1, 1, 1, 1, 1);
    }
}

std::uint32_t AssemblerDatabase::findMetaItem(std::string const& key, std::vector<Meta> const& meta, bool backwards)
{
    if (meta.empty())
        return NOT_FOUND;
    auto const last = static_cast<std::uint32_t>(meta.size() - 1);
    return backwards ? findMetaItem(key, meta, last, 0, true) : findMetaItem(key, meta, 0, last, false);
}

std::uint32_t AssemblerDatabase::findMetaItem(std::string const& key, std::vector<Meta> const& meta,
                                              std::uint32_t startPos, std::uint32_t endPos, bool backwards)
{
    ZtAssert(startPos < meta.size() && endPos < meta.size());
    ZtAssert((!backwards && startPos <= endPos) || (backwards && endPos <= startPos));
    for (std::uint32_t pos = startPos;; backwards ? --pos : ++pos) {
        if (meta[pos].isType(key.c_str()))
            return pos;
        if (pos == endPos)
            break;
    }
    return NOT_FOUND;
}

void AssemblerDatabase::assignSessionAppType(SessionData& session, std::vector<Meta> const& meta)
{
    if (session.applicationType != 0)
        return;
    std::uint32_t const pos = findMetaItem("service", meta, false);
    if (pos != NOT_FOUND)
        session.applicationType = as<unsigned short>(meta[pos].getValue());
}

int AssemblerDatabase::wipeSessionPackets(std::uint64_t sessionId, bool payloadOnly, std::string const& pattern)
{
    std::string const fill = pattern.empty() ? std::string(1, '\0') : pattern;
    SessionData session;
    std::deque<PacketData> packets;
    readFullSession(sessionId, 0, session, packets);
    std::size_t total = 0;
    for (auto& packet : packets) {
        total += packet.wipe(fill, payloadOnly);
        _packetDb.write(packet.getId(), packet);
    }
    return static_cast<int>(total);
}

int AssemblerDatabase::wipeSessionMeta(std::uint64_t sessionId, std::string const& keys, std::string const& pattern)
{
    std::string const fill = pattern.empty() ? std::string(1, '\0') : pattern;
    SessionData session;
    std::vector<Meta> meta;
    readSession(sessionId, session, meta);
    std::vector<std::string> parts;
    boost::algorithm::split(parts, keys, [](char c) { return c == ',' || c == ' '; },
                            boost::algorithm::token_compress_on);
    std::set<std::string> names(parts.begin(), parts.end());
    names.erase(std::string());
    std::size_t total = 0;
    for (auto& item : meta) {
        std::string const type = item.getType();
        if (!names.empty() && !names.count(type))
            continue;
        if (type == "sessionid" || type == "time" || type == "size")
            continue;
        total += item.wipe(fill);
        _metaDb.write(item.getId(), item);
    }
    return static_cast<int>(total);
}

// ---- consistency repair

void AssemblerDatabase::verifyLastObjectFile(std::vector<DbDirectory> const& locations, std::string const& pattern)
{
    File newest;
    std::uint64_t newestNumber = 0;
    bool found = false;
    for (auto const& location : locations) {
        std::vector<File> files;
        location.getDirectory().getFiles(files, pattern, false, 0);
        for (auto const& file : files) {
            std::vector<std::string> parts;
            std::string const base = file.getBaseName();
            boost::algorithm::split(parts, base, [](char c) { return c == '-'; });
            if (parts.size() != 2)
                continue;
            std::istringstream in(parts[1]);
            in.imbue(std::locale::classic());
            std::uint64_t number = 0;
            if (!(in >> number))
                number = 0;
            if (!found || number > newestNumber) {
                found = true;
                newestNumber = number;
                newest = file;
            }
        }
    }
    if (!found || newest.getSize() == 0)
        return;
    verifyObjectStoreIntegrity(
        newest, [this](IntegrityData& data, void* file) { verifyLastObjectFileCallback(data, file); }, &newest,
        false);
}

void AssemblerDatabase::verifyLastObjectFileCallback(IntegrityData& data, void* file)
{
    std::string const path = static_cast<File const*>(file)->getPathnameString();
    if (data.infoType == 4) {
        if (data.value1 & ObjectStoreFlags::FILE_NOT_CLOSED_FLAG) {
            _validateChains = true;
            info("Database", fi18n("Database file %1% was not closed properly.  Verifying integrity.", path));
        } else {
            data.stop = true;
        }
    }
    if (data.status == 0) {
        _validateChains = true;
        info("Database", fi18n("Database file %1% found an error: %2%.  Fixing.", path, data.message));
        data.fix = true;
    }
}

bool AssemblerDatabase::trimCorruption(bool syncPackets)
{
    ZtAssert(isOpen());
    bool result = false;
    Periodic<std::chrono::minutes> progress(1);

    std::uint64_t const m = _metaDb.total();
    std::uint64_t const s = _sessionDb.total();
    if (std::min(m, s) == 0 && std::max(m, s) != 0) {
        // Emptying the other databases here would wipe everything after a meta or session volume
        // failed to mount; keep the data and leave the decision to the operator.
        ThrowException(Exception(fi18n("One of the databases (session or meta) is empty while the other holds data, "
                                       "and no data was removed.  To correct this error, first make sure the "
                                       "databases are configured properly and the drives are correctly mounted.  If "
                                       "this is the case, perform a data reset to empty all databases."),
                                 "", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }

    std::uint64_t const lastPacket = lastStored(_packetDb.lastObjectNumber());
    std::uint64_t const firstPacket = _packetDb.firstObjectNumber();
    std::uint64_t const lastMeta = lastStored(_metaDb.lastObjectNumber());
    std::uint64_t const lastSession = lastStored(_sessionDb.lastObjectNumber());
    std::uint64_t const firstSession = _sessionDb.firstObjectNumber();
    bool const packetOpen = _packetDb.isOpen();
    std::uint64_t cursor = lastSession;
    std::uint64_t metaTrim = 0, sessionTrim = 0, packetTrim = 0;
    // Sessions naming packets never stored, as runs of ids (highest, lowest), newest run first;
    // runs keep a database that lost all its packets from costing memory per session.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> packetFixes;

    if (cursor != 0) {
        SessionData session;
        session.zeroize();
        read(cursor, session);
        while (session.metaId2 == 0) {
            result = true;
            sessionTrim = cursor;
            --cursor;
            if (progress)
                info("sessiondb", fi18n("Reading backwards, currently at session %1%", cursor));
            if (cursor == 0 || !read(cursor, session))
                break;
        }
        if (result)
            warn("sessiondb", fi18n("The sessions %1%-%2% are corrupt and will be truncated", sessionTrim, lastSession));
        if (session.metaId2 != lastMeta) {
            result = true;
            std::uint64_t const diff = session.metaId2 > lastMeta ? session.metaId2 - lastMeta : lastMeta - session.metaId2;
            warn("Database", fi18n("The session and meta databases are out of sync by %1% entries", diff));
            if (session.metaId2 < lastMeta) {
                warn("Database",
                     fi18n("Removing meta entries %1% to %2% for missing session entries", session.metaId2 + 1, lastMeta));
                metaTrim = session.metaId2 + 1;
            } else {
                while (lastMeta + 1 < session.metaId1 && firstSession < cursor) {
                    --cursor;
                    if (progress)
                        info("sessiondb", fi18n("Reading backwards, currently at session %1%", cursor));
                    if (!read(cursor, session))
                        break;
                }
                if (session.metaId1 - 1 == lastMeta)
                    warn("Database", fi18n("Not removing any meta entries.  Removing session entries %1% to %2%.",
                                           cursor, lastSession));
                else
                    warn("Database", fi18n("Removing meta entries %1% to %2%.  Removing session entries %3% to %4%.",
                                           session.metaId1, lastMeta, cursor, lastSession));
                sessionTrim = cursor;
                if (session.metaId1 - 1 != lastMeta)
                    metaTrim = session.metaId1;
            }
        }
    }

    if (cursor != 0) {
        std::uint64_t start = sessionTrim ? sessionTrim - 1 : cursor;
        info("Database",
             fi18n("Checking session database for invalid packet references beyond trimmed packet id %1%", lastPacket));
        if (packetOpen && !syncPackets) {
            SessionData session;
            session.zeroize();
            std::uint32_t sound = 0;
            for (std::uint64_t id = start; id >= firstSession && id != 0 && sound < SOUND_SESSION_LIMIT; --id) {
                read(id, session);
                if (progress)
                    info("sessiondb", fi18n("Checking packet references, currently at session %1%", id));
                if (session.firstPacketId != 0 && session.firstPacketId > lastPacket) {
                    if (!packetFixes.empty() && packetFixes.back().second == id + 1)
                        packetFixes.back().second = id;
                    else
                        packetFixes.emplace_back(id, id);
                    result = true;
                    sound = 0;
                } else {
                    ++sound;
                }
            }
        } else if (packetOpen) {
            SessionData session;
            std::uint32_t passed = 0;
            for (std::uint64_t id = start; id >= firstSession && id != 0; --id, ++passed) {
                if (!read(id, session))
                    break;
                if (progress)
                    info("sessiondb", fi18n("Syncing packet references, currently at session %1%", id));
                if (session.firstPacketId == 0) {
                    warn("Database", fi18n("Session %1% has a packet ID of zero, unable to sync packet database", id));
                    break;
                }
                if (session.firstPacketId < firstPacket) {
                    warn("Database", fi18n("Stopping valid packet ID search at Session %1%, Packet %2% because first "
                                           "Packet ID is %3%",
                                           id, session.firstPacketId, firstPacket));
                    break;
                }
                // A session without meta cannot say where the meta is to be cut (its metaId2 + 1
                // would be 1, every meta item): it goes with the sessions after the one that can.
                if (session.metaId2 == 0)
                    continue;
                if (session.firstPacketId == lastPacket) {
                    sessionTrim = id + 1;
                    metaTrim = session.metaId2 + 1;
                    result = true;
                    break;
                }
                if (session.firstPacketId < lastPacket || passed > SOUND_SESSION_LIMIT) {
                    sessionTrim = id + 1;
                    metaTrim = session.metaId2 + 1;
                    result = true;
                    if (session.firstPacketId < lastPacket)
                        packetTrim = session.firstPacketId + 1;
                    warn("Database", fi18n("Stopping valid packet ID search at Session %1%, Packet %2%", id,
                                           session.firstPacketId));
                    break;
                }
            }
        }
    }

    // Every check that can refuse the repair runs before anything is written, so a refused open
    // leaves the files as they were.
    metaTrim = metaTrim ? std::max(metaTrim, _metaDb.firstObjectNumber()) : 0;
    sessionTrim = sessionTrim ? std::max(sessionTrim, firstSession) : 0;
    if (metaTrim)
        checkTrimLimit(_metaDb, metaTrim, META_DB,
                       "Unable to trim meta database because it would involve deleting %1% meta db files. Please "
                       "verify if the session db lost a mount point or is misconfigured. If nothing is wrong with the "
                       "session database, then manually delete meta files %2% through %3% to correct.");
    if (sessionTrim)
        checkTrimLimit(_sessionDb, sessionTrim, SESSION_DB,
                       "Unable to trim session database because it would involve deleting %1% session db files. "
                       "Please verify if the meta db lost a mount point or is misconfigured. If nothing is wrong with "
                       "the meta database, then manually delete session files %2% through %3% to correct.");

    if (!packetFixes.empty()) {
        SessionData session;
        for (auto const& [highest, lowest] : packetFixes)
            for (std::uint64_t id = lowest; id <= highest; ++id) {
                if (!read(id, session))
                    continue;
                session.firstPacketId = 0;
                write(id, session);
            }
        warn("Database", fi18n("Fixed sessions from %1% to %2% whose packets are no longer valid (last valid packet "
                               "id is %3%)",
                               packetFixes.back().second, packetFixes.front().first, lastPacket));
    }
    if (metaTrim)
        _metaDb.trim(metaTrim);
    if (sessionTrim) {
        _sessionDb.trim(sessionTrim);
        // A trim point past the last session (sync mode stopping at the newest session) cuts
        // nothing, and the service would clear its caches for nothing.
        if (sessionTrim <= lastSession)
            _sessionDbTrimmed = true;
    }
    if (packetTrim)
        _packetDb.trim(std::max(packetTrim, firstPacket));
    return result;
}

void AssemblerDatabase::validateChains()
{
    if (_sessionDb.total() != 0) {
        std::uint64_t const metaEnd = lastMetaNumber();
        std::uint64_t const packetEnd = lastPacketNumber();
        std::uint64_t const first = firstSessionNumber();
        info("Database", fi18n("Validating meta and packets for sessions, working backwards from session %1%",
                               commafy(lastStored(lastSessionNumber()))));
        bool const packetOpen = _packetDb.isOpen();
        auto watch = std::chrono::steady_clock::now();
        std::uint32_t sound = 0;
        std::uint64_t corrected = 0;
        std::uint64_t runHigh = 0, runLow = 0;
        auto reportRun = [&] {
            if (!runHigh)
                return;
            if (runHigh == runLow)
                warn("Database", fi18n("Found truncated packet for session %1%", runHigh));
            else
                warn("Database", fi18n("Found truncated packet for sessions %2%-%1%", runHigh, runLow));
            runHigh = runLow = 0;
        };
        SessionData session;
        for (std::uint64_t id = lastStored(lastSessionNumber()); id >= first && id != 0; --id) {
            if (sound++ > SOUND_SESSION_LIMIT)
                break;
            if (!read(id, session)) {
                std::uint64_t const prev = _sessionDb.getPrevValidObjectNumber(id);
                if (prev == 0)
                    break;
                // A damaged session file ends the walk with a warning; it must not stop start-up.
                if (prev >= id || !read(prev, session)) {
                    warn("Database", fi18n("Session %1% cannot be read, ending the session check", prev));
                    break;
                }
                id = prev;
            }
            if (session.metaId1 >= metaEnd || session.metaId2 >= metaEnd)
                ThrowException(Exception(fi18n("Session %1% has an invalid meta range %2% %3%", id, session.metaId1,
                                               session.metaId2),
                                         "Database", 1),
                               __PRETTY_FUNCTION__, __LINE__);
            if (packetOpen && session.firstPacketId != 0 && session.firstPacketId >= packetEnd) {
                sound = 0;
                session.firstPacketId = 0;
                session.payloadSize = 0;
                session.dataSize = 0;
                session.packetCount = 0;
                write(id, session);
                ++corrected;
                if (std::chrono::steady_clock::now() - watch >= std::chrono::milliseconds(60000)) {
                    watch = std::chrono::steady_clock::now();
                    info("Database", fi18n("Corrected %1% sessions whose packet id was beyond last valid packet id of %2%",
                                           corrected, packetEnd));
                }
                if (Log::get()) {
                    if (runHigh && runLow == id + 1) {
                        runLow = id;
                    } else {
                        reportRun();
                        runHigh = runLow = id;
                    }
                }
            }
        }
        reportRun();
    }

    if (_packetDb.isOpen() && _packetDb.total() != 0) {
        try {
            std::uint64_t const lastId = _packetDb.getLastId(tier::Any);
            info("Packets", fi18n("Checking packets and terminating links, walking backwards from packet %1%", lastId));
            auto watch = std::chrono::steady_clock::now();
            std::uint64_t readCount = 0, fixed = 0, sound = 0;
            std::int64_t reference = 0;
            bool haveReference = false, done = false;
            std::uint64_t start = lastId + 1;
            while (!done && start > 1) {
                start = start > PACKET_BATCH ? start - PACKET_BATCH : 1;
                std::deque<PacketData> packets;
                readCount += _packetDb.read(start, PACKET_BATCH, packets);
                for (auto& packet : packets) {
                    std::int64_t const seconds = static_cast<std::int32_t>(packet.getTimestamp().tv_sec);
                    if (!haveReference) {
                        reference = seconds;
                        haveReference = true;
                    }
                    if (reference - seconds > 60 || sound > SOUND_PACKET_LIMIT)
                        done = true;
                    if (packet.getSessionNextId() > lastId) {
                        packet.setSessionNextId(0);
                        _packetDb.write(packet.getId(), packet);
                        reference = seconds;
                        ++fixed;
                        sound = 0;
                    } else {
                        ++sound;
                    }
                }
                if (std::chrono::steady_clock::now() - watch >= std::chrono::milliseconds(60000)) {
                    watch = std::chrono::steady_clock::now();
                    info("Packets", fi18n("Checking links: %1% packets read and fixed %2% packet links to terminate "
                                          "properly",
                                          readCount, fixed));
                }
            }
            info("Packets",
                 fi18n("Checked %1% packets and fixed %2% packet links to terminate properly", readCount, fixed));
        } catch (std::exception const& e) {
            warn("Packet", fi18n("Unable to finish packet link check, file may be compressed: %1%", e.what()));
        }
    }
}

} // namespace zt
