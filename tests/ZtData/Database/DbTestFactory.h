#pragma once

// A store factory for database tests: indexed stores of a small record, no manifest, and a
// temporary folder helper. The database and the member templates the tests call are instantiated
// once, in DbTestFactory.cpp; a call with another iterator or comparison type fails to link, and its
// form is then added to the list below.

#include "ZtData/ObjectStore/NullManifest.h"
#include "ZtData/ObjectStore/ObjectStoreDatabase.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/ObjectStore/ObjectStoreIndex.h"
#include "ZtData/ObjectStore/ObjectStoreSpeedTest.h"
#include "ZtStream/Archive.h"
#include "../../support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt::test {

struct DbRecord {
    std::uint64_t id = 0;
    std::string text;

    void serialize(Archive& ar, std::uint32_t)
    {
        ar & id;
        ar & text;
    }
    void serializeWithLength(Archive& ar, std::uint32_t version)
    {
        std::uint32_t length = static_cast<std::uint32_t>(12 + text.size());
        ar & length;
        serialize(ar, version);
    }
    bool operator==(DbRecord const& other) const { return id == other.id && text == other.text; }
};

inline DbRecord makeDbRecord(std::uint64_t id)
{
    return DbRecord{id, std::string(id % 61 + 20, static_cast<char>('a' + id % 26))};
}

class DbTestFactory {
public:
    using Object = DbRecord;
    using Store = ObjectStoreIndex<ObjectStore<DbRecord>, data::NullManifest, NullObjectStoreIndexHeader<DbRecord>>;
    // Test store files belong to the speed test, the owner kept for files that no database reads.
    static constexpr std::uint32_t MAGIC = ObjectStoreSpeedTest::MAGIC;
    static constexpr std::uint32_t VERSION = ObjectStoreSpeedTest::VERSION;
    static constexpr std::uint32_t STATE_OBJECT_VERSION = 1;

    struct StoreReader {
        std::mutex mutex;
        std::thread::id threadId;
        ObjectStoreHeader header;
        std::uint32_t version = VERSION;
        Store store;
    };
    using StoreReaderPtr = std::shared_ptr<StoreReader>;

    StoreLogSignal logSignal;
    std::uint32_t writeCacheSize = 65536;

    StoreReaderPtr open(File const& path, std::uint32_t flags) const
    {
        auto reader = std::make_shared<StoreReader>();
        reader->store.setFlags(flags | ObjectStoreFlags::OPEN_EXISTING_ONLY);
        reader->store.setIndexFlags(1);
        if (!reader->store.open(path, MAGIC, reader->version, reader->header))
            throw ObjectStoreError("missing store " + path.getPathnameString(), "DbTest", 0);
        return reader;
    }
    StoreReaderPtr create(File const& path, std::uint32_t flags, std::uint64_t start, std::uint64_t maxSize)
    {
        HugeBuffer none;
        return create(path, flags, start, maxSize, std::move(none));
    }
    StoreReaderPtr create(File const& path, std::uint32_t flags, std::uint64_t start, std::uint64_t maxSize,
                          HugeBuffer&& buffer)
    {
        if (path.exists())
            throw ObjectStoreError("ERROR: New object store exists when it shouldn't - " + path.getPathnameString(),
                                   "DbTest", 0);
        auto reader = std::make_shared<StoreReader>();
        reader->store.setFlags(flags & ~std::uint32_t(ObjectStoreFlags::OPEN_EXISTING_ONLY));
        reader->store.setIndexFlags(maxSize <= 0xDFFFFFFF ? 1 : 0);
        reader->store.setWriteCacheSize(writeCacheSize == 0xFFFFFFFF ? 0 : writeCacheSize);
        reader->header.startingId = start;
        if (buffer.size())
            reader->store.open(path, MAGIC, reader->version, reader->header, std::move(buffer));
        else
            reader->store.open(path, MAGIC, reader->version, reader->header);
        return reader;
    }
    std::uint32_t getWriteCacheSize() const { return writeCacheSize; }
};

using TestDatabase = ObjectStoreDatabase<DbTestFactory>;

struct ByIdLess {
    bool operator()(DbRecord const& a, DbRecord const& b) const { return a.id < b.id; }
};

using DbRecordIter = std::vector<DbRecord>::iterator;
using DbIdIter = std::vector<ObjectNumber>::iterator;
using DbIdConstIter = std::vector<ObjectNumber>::const_iterator;
using DbRecordAppender = std::back_insert_iterator<std::deque<DbRecord>>;
using DbReadCallback = std::function<void(unsigned long, DbRecord&)>;
} // namespace zt::test

// The instantiated forms (DbTestFactory.cpp).
#define ZT_DB_TEST_FORMS(prefix)                                                                            \
    prefix template class zt::ObjectStoreDatabase<zt::test::DbTestFactory>;                                 \
    prefix template zt::ObjectNumber zt::ObjectStoreDatabase<zt::test::DbTestFactory>::write(               \
        zt::test::DbRecordIter, zt::test::DbRecordIter);                                                    \
    prefix template std::uint32_t zt::ObjectStoreDatabase<zt::test::DbTestFactory>::read(                   \
        zt::test::DbIdIter, zt::test::DbIdIter, zt::test::DbReadCallback, zt::test::DbRecordIter);          \
    prefix template std::uint32_t zt::ObjectStoreDatabase<zt::test::DbTestFactory>::read(                   \
        zt::test::DbIdIter, zt::test::DbIdIter, zt::test::DbReadCallback, zt::test::DbRecordAppender);      \
    prefix template std::uint32_t zt::ObjectStoreDatabase<zt::test::DbTestFactory>::getConsecutiveCount(    \
        zt::test::DbIdConstIter&, zt::test::DbIdConstIter, zt::ObjectNumber);                               \
    prefix template bool zt::ObjectStoreDatabase<zt::test::DbTestFactory>::getLowerBoundPosition(           \
        zt::test::DbRecord const&, zt::test::ByIdLess, zt::ObjectNumber&);                                  \
    prefix template bool zt::ObjectStoreDatabase<zt::test::DbTestFactory>::getUpperBoundPosition(           \
        zt::test::DbRecord const&, zt::test::ByIdLess, zt::ObjectNumber&);                                  \
    prefix template void zt::detail::determineOrder(std::size_t, zt::test::TestDatabase::Tables const&,    \
        std::vector<zt::DbDir> const&, std::vector<std::pair<zt::DbDir, std::size_t>>&);

ZT_DB_TEST_FORMS(extern)

namespace zt::test {

// The shared scratch folder, with its paths as strings as the database settings take them.
class DbTempDir : public TempDir {
public:
    std::string sub(std::string const& name) const { return file(name); }
    std::string path() const { return TempDir::path().string(); }
};

inline std::unique_ptr<TestDatabase> makeDatabase()
{
    auto db = std::make_unique<TestDatabase>();
    db->setFactory(std::make_unique<DbTestFactory>());
    return db;
}

// A location setting of hot directories named relative to the temporary folder, e.g. "a;b".
inline DbStorageLocations hotDirs(DbTempDir const& tmp, std::string const& setting)
{
    std::string text;
    std::size_t begin = 0;
    while (begin < setting.size()) {
        auto end = setting.find(';', begin);
        if (end == std::string::npos)
            end = setting.size();
        if (!text.empty())
            text += ";";
        text += tmp.sub(setting.substr(begin, end - begin));
        begin = end + 1;
    }
    return DbDirectory::parseLocations(text, "MB", tier::Hot);
}

inline std::vector<DbRecord> batch(std::uint64_t first, std::size_t count)
{
    std::vector<DbRecord> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(makeDbRecord(first + i));
    return out;
}

inline std::uint64_t appendRange(TestDatabase& db, std::uint64_t first, std::size_t count)
{
    auto records = batch(first, count);
    return db.write(records.begin(), records.end());
}

// Name of a test database's store file `filenum`.
inline std::string testStoreName(std::uint32_t filenum)
{
    std::string const number = std::to_string(filenum);
    return "test-" + std::string(9 - number.size(), '0') + number + ".ztdb";
}

inline void expectAll(TestDatabase& db, std::uint64_t first, std::uint64_t last)
{
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = first; id <= last; ++id)
        ids.push_back(id);
    std::deque<DbRecord> out;
    auto inserter = std::back_inserter(out);
    ASSERT_EQ(db.read(ids.begin(), ids.end(), {}, inserter), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(out[i], makeDbRecord(ids[i])) << "id " << ids[i];
}

} // namespace zt::test
