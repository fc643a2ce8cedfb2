#include "ZtNetwork/StatDatabase.h"

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/StatSnapshot.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/ObjectStoreIndexFactory.h"
#include "ZtData/ObjectStore/NullManifest.h"
#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/ObjectStore/ObjectStoreDatabaseImpl.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"
#include "ZtData/ObjectStore/ObjectStoreIndex.h"
#include "ZtUtils/PatternMatch.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <chrono>
#include <list>
#include <set>

namespace zt {

namespace {

constexpr char const* STAT_DB_MODULE = "Stat-Database";

using StatStoreIndex = ObjectStoreIndex<ObjectStore<StatSnapshot>, data::NullManifest, NullObjectStoreIndexHeader<StatSnapshot>>;
using StatStoreFactory = ObjectStoreIndexFactory<StatStoreIndex>;
using StatStore = ObjectStoreDatabase<StatStoreFactory>;

boost::posix_time::ptime const STAT_EPOCH(boost::gregorian::date(1970, 1, 1));

// "include", "exclude" and "onChange" lists: pieces between commas and blanks, each once.
std::vector<std::string> statQueryPieces(std::string const& text)
{
    std::vector<std::string> pieces;
    std::set<std::string> seen;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find_first_of(", \t", begin);
        if (end == std::string::npos)
            end = text.size();
        std::string piece = text.substr(begin, end - begin);
        if (!piece.empty() && seen.insert(piece).second)
            pieces.push_back(std::move(piece));
        begin = end + 1;
    }
    return pieces;
}

std::string statSimpleTime(std::string const& seconds)
{
    try {
        return ptimeToSimpleString(static_cast<std::int64_t>(std::stoll(seconds)));
    } catch (std::exception const&) {
        return seconds;
    }
}

} // namespace

// ---- StatSnapshot

boost::posix_time::ptime StatSnapshot::getTime() const
{
    if (!hasStat(TIME))
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    return STAT_EPOCH + boost::posix_time::seconds(getSeconds());
}

std::int64_t StatSnapshot::getSeconds() const
{
    std::string text;
    if (!getStat(TIME, text))
        return 0;
    try {
        std::size_t used = 0;
        std::int64_t const seconds = std::stoll(text, &used);
        return used == text.size() ? seconds : 0;
    } catch (std::exception const&) {
        return 0;
    }
}

void StatSnapshot::setTime(boost::posix_time::ptime const& time)
{
    setStat(TIME, std::to_string((time - STAT_EPOCH).total_seconds()), true);
}

bool StatSnapshot::getStat(std::string const& name, std::string& value) const
{
    auto const it = std::lower_bound(_stats.begin(), _stats.end(), StatPair(name, {}), StatPairLessThan());
    if (it == _stats.end() || it->first != name)
        return false;
    value = it->second.value;
    return true;
}

bool StatSnapshot::hasStat(std::string const& name) const
{
    std::string ignored;
    return getStat(name, ignored);
}

void StatSnapshot::setStat(std::string const& name, std::string const& value, bool force)
{
    auto const it = std::lower_bound(_stats.begin(), _stats.end(), StatPair(name, {}), StatPairLessThan());
    if (it != _stats.end() && it->first == name) {
        if (it->second.value != value) {
            it->second.value = value;
            it->second.changed = true;
        } else if (force) {
            it->second.changed = true;
        }
        return;
    }
    if (_stats.size() >= MAX_STATS) {
        auto const now = std::chrono::steady_clock::now();
        if (now - _lastWarning > std::chrono::milliseconds(9999)) {
            _lastWarning = now;
            Log::log(LogLevel::Warning, "StatDB", fi18n("Unable to store stat %1%, limit of 65536 reached", name));
        }
        return;
    }
    _stats.insert(it, StatPair(name, StatValue{value, true}));
}

void StatSnapshot::clearChanged()
{
    for (auto& pair : _stats)
        pair.second.changed = false;
}

// ---- StatSnapshotSerializer

std::shared_ptr<ObjectStoreSerializer<StatSnapshot>> StatSnapshotSerializer::create(
    std::shared_ptr<ObjectStoreSerializer<StatSnapshot>>) const
{
    // Every store file has a name table of its own.
    return std::make_shared<StatSnapshotSerializer>();
}

std::string StatSnapshotSerializer::encode(StatSnapshot const& record)
{
    StringStream body;
    OutputArchive out(body, OBJECT_VERSION);
    std::uint16_t count = 0;
    std::vector<std::pair<std::uint16_t, StatSnapshot::StatValue const*>> written;
    for (auto const& [name, value] : record.getStats()) {
        auto it = _ids.find(name);
        if (it == _ids.end()) {
            // A name the table cannot hold any more is left out: no record names an id that the
            // header does not.
            if (_ids.size() >= MAX_NAMES)
                continue;
            std::uint16_t const id = _names.empty() ? 1 : static_cast<std::uint16_t>(_names.rbegin()->first + 1);
            _names.emplace(id, name);
            it = _ids.emplace(name, id).first;
        }
        if (value.changed) {
            written.emplace_back(it->second, &value);
            ++count;
        }
    }
    out & count;
    for (auto const& [id, value] : written) {
        std::uint16_t key = id;
        out & key;
        out & value->value;
    }
    return body.getBuffer();
}

void StatSnapshotSerializer::writeObject(StatSnapshot const& record, Archive& archive, std::uint32_t)
{
    std::size_t const before = _ids.size();
    std::string body = encode(record);
    archive & body;
    const_cast<StatSnapshot&>(record).clearChanged();
    if (_ids.size() != before && _headerKnown) {
        // The header block has a fixed size: new names rewrite it in place.
        Stream& stream = archive.getStreamRef();
        auto const back = stream.getPos();
        stream.setPos(_headerPos);
        ArchiveMode const mode = archive.getMode();
        archive.setMode(ArchiveMode::Save);
        serialize(archive, OBJECT_VERSION);
        archive.setMode(mode);
        stream.setPos(back);
    }
}

void StatSnapshotSerializer::readObject(StatSnapshot& record, Archive& archive, std::uint32_t version)
{
    if (version != OBJECT_VERSION)
        ThrowException(ObjectStoreVersionError(fi18n("Stat record version %1% is unsupported.", version), "StatDB", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    std::string body;
    archive & body;
    StringStream stream(body);
    InputArchive in(stream, version);
    std::uint16_t count = 0;
    in & count;
    auto& stats = record.getStats();
    stats.clear();
    bool unnamed = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint16_t id = 0;
        StatSnapshot::StatPair pair;
        in & id;
        in & pair.second.value;
        pair.second.changed = false;
        if (auto const it = _names.find(id); it != _names.end()) {
            pair.first = it->second;
        } else {
            pair.first = std::to_string(id);
            if (!unnamed)
                for (auto const& [known, name] : _names)
                    Log::log(LogLevel::Failure, "Stat Mapping", "Mapping " + std::to_string(known) + " = " + name);
            unnamed = true;
        }
        stats.push_back(std::move(pair));
    }
    std::sort(stats.begin(), stats.end(), StatSnapshot::StatPairLessThan());
}

void StatSnapshotSerializer::serialize(Archive& archive, std::uint32_t)
{
    Stream& stream = archive.getStreamRef();
    if (!_headerKnown) {
        _headerPos = stream.getPos();
        _headerKnown = true;
    }
    std::uint64_t const end = _headerPos + MAX_HEADER_LENGTH;
    std::uint16_t version = HEADER_VERSION;
    std::uint32_t maxLength = MAX_HEADER_LENGTH;
    if (archive.isSaving()) {
        std::uint16_t count = static_cast<std::uint16_t>(_names.size());
        archive & version;
        archive & maxLength;
        archive & count;
        for (auto const& [id, name] : _names) {
            if (stream.getPos() + 2 + 4 + name.size() + 2 > end) {
                Log::log(LogLevel::Warning, "StatsDB",
                         fi18n("Unable to write out all %1% stats, stats header (%2% bytes) is too small", count,
                               MAX_HEADER_LENGTH));
                break;
            }
            std::uint16_t key = id;
            std::string text = name;
            archive & key;
            archive & text;
        }
        std::string const zeros(end - stream.getPos(), '\0');
        archive.serialize(const_cast<char*>(zeros.data()), zeros.size());
        return;
    }
    std::uint16_t count = 0;
    archive & version;
    if (version != HEADER_VERSION)
        ThrowException(ObjectStoreVersionError(fi18n("Stat header version %1% is unsupported.", version), "StatDB", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    archive & maxLength;
    archive & count;
    _names.clear();
    _ids.clear();
    std::uint64_t const stored = _headerPos + maxLength;
    for (std::uint16_t i = 0; i < count && stream.getPos() + 2 <= stored; ++i) {
        std::uint16_t id = 0;
        archive & id;
        if (id == 0)
            break;
        std::string name;
        archive & name;
        _names.emplace(id, name);
        _ids.emplace(std::move(name), id);
    }
    stream.setPos(stored);
}

// ---- StatDatabase

struct StatDatabase::Store {
    StatStore db;
    StatSnapshot current;
};

class StatDatabase::Pending {
public:
    StatSnapshot snapshot;
};

void StatDatabase::PendingDeleter::operator()(Pending* pending) const
{
    delete pending;
}

StatDatabase::StatDatabase() : _store(std::make_unique<Store>())
{
    _store->db.setFactory(std::make_unique<StatStoreFactory>(STORE_MAGIC, STORE_VERSION));
}

StatDatabase::~StatDatabase()
{
    deinit();
}

bool StatDatabase::init(std::string const& location, std::string const& compression, std::string const& folder,
                        std::string const& name, std::string const& extension)
{
    _location = location;
    _compression = compression;
    _folder = folder;
    _name = name;
    _extension = extension;
    return open();
}

bool StatDatabase::open()
{
    if (_location.empty()) {
        Log::log(LogLevel::Warning, STAT_DB_MODULE,
                 fi18n("No statdb directory configured for folder '%1%', historical stats will not be stored.",
                       _folder));
        return false;
    }
    try {
        DbStorageLocations const directories = DbDirectory::parseLocations(_location, "MB", tier::Hot);
        _store->db.setAllowLogging(true);
        _store->db.setFileMaxSize(FILE_MAX_MEGABYTES);
        _store->db.getFactory()->setObjectStoreSerializer(std::make_shared<StatSnapshotSerializer>());
        setCompression(_compression);
        if (_name.empty() || _extension.empty())
            ThrowException(ArgumentError("The statistics database needs a file name and extension", "StatDB", 111),
                           __PRETTY_FUNCTION__, __LINE__);
        return _store->db.open(directories, _name, _extension);
    } catch (std::exception const& e) {
        Log::log(LogLevel::Failure, STAT_DB_MODULE,
                 fi18n("Statdb initialization exception occured for folder '%1%': '%2%'", _folder,
                       std::string(e.what())));
        return false;
    }
}

void StatDatabase::deinit()
{
    _handles.clear();
    try {
        if (_store && _store->db.isOpen())
            _store->db.close();
    } catch (...) {
    }
}

bool StatDatabase::isOpen() const
{
    return _store && _store->db.isOpen();
}

void StatDatabase::setCompression(std::string const& name)
{
    _compression = name;
    std::uint32_t flags = 0;
    if (name == "gzip")
        flags = ObjectStoreFlags::BLOCK_COMPRESS_ZLIB;
    else if (name == "lzma")
        flags = ObjectStoreFlags::BLOCK_COMPRESS_LZMA;
    else if (name == "bzip2")
        flags = ObjectStoreFlags::BLOCK_COMPRESS_BZIP2;
    else if (name == "zstd")
        flags = ObjectStoreFlags::BLOCK_COMPRESS_ZSTD;
    _store->db.removeFlags(ObjectStoreFlags::BLOCK_COMPRESS_MASK);
    if (flags != 0)
        _store->db.setFlags(flags);
    _store->db.getFactory()->setWriteCacheSize(flags != 0 ? 0x80000 : 0);
}

bool StatDatabase::setLocation(std::string const& location)
{
    if (!isOpen())
        return false;
    _location = location;
    return _store->db.updateLocations(DbDirectory::parseLocations(location, "MB", tier::Hot));
}

bool StatDatabase::isWritingToStatDb(std::shared_ptr<ServerNode> const& node) const
{
    auto const stat = std::dynamic_pointer_cast<StatNode>(node);
    if (!stat || stat->getInstance() != "stat")
        return false;
    std::string const path = node->getPath();
    for (auto const& pattern : _exclude)
        if (pattern->isMatch(path))
            return false;
    for (ServerNodePtr walk = node; walk; walk = walk->getParent(std::nothrow))
        if (walk->getType() & ServerNode::TYPE_HIDDEN)
            return false;
    return true;
}

void StatDatabase::insertHandle(std::uint32_t handle, std::shared_ptr<ServerNode> const& node)
{
    bool const write = isWritingToStatDb(node);
    _handles[handle] = Entry{node, write};
    if (_traceLogging)
        Log::log(LogLevel::Debug, STAT_DB_MODULE,
                 fi18n("Successfully inserted stat node '%1%' with handle '%2%' into folder '%3%' handle map",
                       node->getPath(), handle, _folder));
}

void StatDatabase::removeHandle(std::uint32_t handle)
{
    _handles.erase(handle);
}

void StatDatabase::removeAllHandles()
{
    _handles.clear();
}

void StatDatabase::removeDeadHandles()
{
    std::size_t removed = 0;
    for (auto it = _handles.begin(); it != _handles.end();) {
        if (it->second.node.expired()) {
            it = _handles.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    if (removed != 0)
        Log::log(LogLevel::Warning, STAT_DB_MODULE,
                 fi18n("'%1%' invalid nodes were removed from the folder '%2%' handle map", removed, _folder));
}

void StatDatabase::setExclude(std::vector<std::string> const& patterns)
{
    std::vector<std::shared_ptr<PatternMatch>> compiled;
    for (auto const& pattern : patterns)
        if (!pattern.empty())
            compiled.push_back(std::make_shared<PatternMatch>(pattern, "/\\"));
    _exclude = std::move(compiled);
    removeDeadHandles();
    for (auto& [handle, entry] : _handles)
        entry.write = isWritingToStatDb(entry.node.lock());
}

StatDatabase::PendingPtr StatDatabase::collect(boost::posix_time::ptime const& now)
{
    if (!isOpen())
        return nullptr;
    StatSnapshot& current = _store->current;
    auto const minute = static_cast<std::uint8_t>(now.time_of_day().minutes());
    if (minute % 5 == 0 && minute != _lastResetMinute) {
        // A full snapshot: every value is stored again.
        current.clear();
        _lastResetMinute = minute;
    }
    current.setTime(now);
    removeDeadHandles();
    for (auto const& [handle, entry] : _handles) {
        if (!entry.write)
            continue;
        try {
            auto const stat = std::dynamic_pointer_cast<StatNode>(entry.node.lock());
            if (!stat)
                continue;
            std::string const path = stat->getPath();
            std::string const value = stat->getValueNl();
            if (_traceLogging)
                Log::log(LogLevel::Debug, STAT_DB_MODULE,
                         fi18n("Writing stat '%1%' to folder '%2%' stat db with value '%3%'", path, _folder, value));
            current.setStat(path, value, false);
        } catch (std::exception const&) {
        }
    }
    PendingPtr pending(new Pending);
    pending->snapshot = current;
    // What is handed on counts as written: the next snapshot holds only later changes.
    current.clearChanged();
    return pending;
}

void StatDatabase::append(PendingPtr pending)
{
    if (!pending || !isOpen())
        return;
    std::vector<StatSnapshot> records{std::move(pending->snapshot)};
    _store->db.write(records.begin(), records.end());
}

void StatDatabase::write(boost::posix_time::ptime const& now)
{
    append(collect(now));
}

void StatDatabase::statHist(StringParams const& params, net::Message& reply)
{
    if (!isOpen())
        ThrowException(Exception(fi18n("The statdb is not open for folder '%1%', please check configuration.", _folder),
                                 STAT_DB_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    auto const started = std::chrono::steady_clock::now();
    StatStore& db = _store->db;
    std::string time1;
    std::string time2;
    std::string timeFormat = "posix";
    std::string include;
    std::string exclude;
    std::string onChange;
    bool reduce = false;
    bool showAll = false;
    params.get("time1", time1);
    params.get("time2", time2);
    params.get("timeFormat", timeFormat);
    params.get("include", include);
    params.get("exclude", exclude);
    params.get("onChange", onChange);
    params.get("reduce", reduce);
    params.get("showAll", showAll);
    bool const simple = timeFormat == "simple";
    auto const readOne = [&](ObjectNumber id, StatSnapshot& record) { return db.read(id, record) != 0; };

    std::list<StringParams> rows;
    if (time1.empty() && time2.empty()) {
        StringParams bounds;
        std::uint64_t const total = db.total();
        bounds.add("total", total);
        StatSnapshot first;
        StatSnapshot last;
        if (total != 0 && readOne(db.firstObjectNumber(), first) && readOne(db.lastObjectNumber() - 1, last)) {
            std::string a;
            std::string b;
            first.getStat(StatSnapshot::TIME, a);
            last.getStat(StatSnapshot::TIME, b);
            bounds.add("time1", simple ? statSimpleTime(a) : a);
            bounds.add("time2", simple ? statSimpleTime(b) : b);
        }
        rows.push_back(std::move(bounds));
        reply.setResponse(rows);
        return;
    }

    std::vector<PatternMatch> includes;
    std::vector<PatternMatch> excludes;
    for (auto const& piece : statQueryPieces(include))
        includes.emplace_back(piece, "/\\");
    for (auto const& piece : statQueryPieces(exclude))
        excludes.emplace_back(piece, "/\\");
    std::map<std::string, std::string> changes;
    for (auto const& piece : statQueryPieces(onChange))
        changes.emplace(piece, std::string());

    boost::posix_time::ptime t1(boost::posix_time::not_a_date_time);
    boost::posix_time::ptime t2(boost::posix_time::not_a_date_time);
    if (!time1.empty())
        params.get("time1", t1);
    if (!time2.empty())
        params.get("time2", t2);
    ObjectNumber position = db.firstObjectNumber();
    if (!t1.is_special()) {
        StatSnapshot key;
        key.setTime(t1);
        db.getLowerBoundPosition(key, StatSnapshotLessThan(), position);
    }
    ObjectNumber const end = db.lastObjectNumber();
    std::int64_t const last = t2.is_special() ? 0 : (t2 - STAT_EPOCH).total_seconds();

    std::map<std::string, bool> decided;
    std::map<std::string, std::string> remembered;
    std::map<std::string, std::size_t> shorthand;
    std::uint64_t values = 0;
    bool stopped = false;
    while (position < end && !stopped) {
        std::vector<ObjectNumber> ids;
        for (ObjectNumber id = position; id < end && id < position + QUERY_BATCH; ++id)
            ids.push_back(id);
        position += QUERY_BATCH;
        std::vector<StatSnapshot> records(ids.size());
        auto out = records.begin();
        std::uint32_t const got = db.read(ids.begin(), ids.end(), {}, out);
        records.resize(std::min<std::size_t>(got, records.size()));
        for (StatSnapshot& record : records) {
            if (!t2.is_special() && record.hasStat(StatSnapshot::TIME) && record.getSeconds() > last) {
                stopped = true;
                break;
            }
            if (!changes.empty()) {
                bool passes = false;
                for (auto& [name, value] : changes) {
                    std::string now;
                    if (record.getStat(name, now) && now != value) {
                        value = now;
                        passes = true;
                        break;
                    }
                }
                if (!passes)
                    continue;
            }
            if (showAll)
                for (auto const& [name, value] : remembered)
                    if (!record.hasStat(name))
                        record.setStat(name, value, false);
            StringParams row;
            for (auto const& [name, value] : record.getStats()) {
                auto known = decided.find(name);
                if (known == decided.end()) {
                    // A named reference: clang before 16 cannot capture a structured binding.
                    auto const& statName = name;
                    bool in = includes.empty() ||
                              std::any_of(includes.begin(), includes.end(),
                                          [&](PatternMatch const& p) { return p.isMatch(statName); });
                    if (in && std::any_of(excludes.begin(), excludes.end(),
                                          [&](PatternMatch const& p) { return p.isMatch(statName); }))
                        in = false;
                    known = decided.emplace(name, in).first;
                }
                if (!known->second)
                    continue;
                if (showAll)
                    remembered[name] = value.value;
                std::string key = name;
                if (reduce) {
                    auto const it = shorthand.emplace(name, shorthand.size()).first;
                    key = std::to_string(it->second);
                }
                row.add(key, simple && name == StatSnapshot::TIME ? statSimpleTime(value.value) : value.value);
            }
            if (row.empty())
                continue;
            values += row.size();
            if (values > MAX_QUERY_VALUES)
                ThrowException(LogicError(fi18n("The stat query exceeds 10 million results, please reduce the time "
                                                "range or request only specific stats"),
                                          "", 0),
                               __PRETTY_FUNCTION__, __LINE__);
            rows.push_back(std::move(row));
        }
    }
    auto const elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    Log::log(LogLevel::Debug, STAT_DB_MODULE,
             fi18n("Stat DB query for folder '%1%' took %2% ms - %3%", _folder, elapsed, params.encode()));
    if (reduce) {
        StringParams legend;
        for (auto const& [name, number] : shorthand)
            legend.add(std::to_string(number), name);
        rows.push_front(std::move(legend));
    }
    reply.setResponse(rows);
}

} // namespace zt
