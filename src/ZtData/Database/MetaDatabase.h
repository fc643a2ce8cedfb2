#pragma once

// The meta database: a rolling database of meta items in indexed store files whose header carries
// a key table (MetaSerializer). Items read back carry their database id. Member templates are
// defined in MetaDatabaseImpl.h.

#include "ZtData/Database/MetaManifest.h"
#include "ZtData/Database/ObjectStoreIndexFactory.h"
#include "ZtData/Language/LanguageKeyFormat.h"
#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/Database/EngineFacade.h"
#include "ZtData/ObjectStore/ObjectStoreDatabase.h"
#include "ZtData/ObjectStore/ObjectStoreIndex.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/MetaLanguageMap.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace zt {

using LanguageKeyFormatSet = std::set<LanguageKeyFormat, LanguageKeyFormatLess>;

using MetaStoreIndex = ObjectStoreIndex<ObjectStore<Meta>, MetaManifest, NullObjectStoreIndexHeader<Meta>>;
using MetaStoreFactory = ObjectStoreIndexFactory<MetaStoreIndex>;

// The meta engine: the rolling database plus what only meta needs.
class MetaEngine : public ObjectStoreDatabase<MetaStoreFactory> {
public:
    using Base = ObjectStoreDatabase<MetaStoreFactory>;

    // Calls fn with the store of every file that has an open reader, oldest first; returns the count.
    std::size_t iterateOpenObjectStores(std::function<void(MetaStoreFactory::Store const&)> fn) const;

    // Appends the items; rolls to a new store file wherever the write file's key table could not
    // take an item's key, so that no item is written with a key id its header cannot hold.
    // Returns the id of the first item written.
    template <class Iterator>
    ObjectNumber writeMeta(Iterator first, Iterator last);
};

class MetaDatabase : public EngineFacade<MetaEngine> {
public:
    static constexpr char const* FILE_NAME = "meta";
    static constexpr char const* FILE_EXTENSION = "ztmdb";
    static constexpr std::uint32_t MAGIC = 0x704CBAD5;
    static constexpr std::uint32_t VERSION = 10;

    MetaDatabase();
    ~MetaDatabase();
    MetaDatabase(MetaDatabase const&) = delete;
    MetaDatabase& operator=(MetaDatabase const&) = delete;

    std::uint32_t read(unsigned long id, Meta& meta);
    std::uint32_t read(unsigned long firstId, std::uint32_t count, std::vector<Meta>& objects);
    template <class IdIterator, class OutputIterator>
    requires(!std::is_arithmetic_v<IdIterator>)
    std::uint32_t read(IdIterator first, IdIterator last, OutputIterator out);

    template <class Iterator>
    unsigned long write(Iterator first, Iterator last);
    unsigned long write(unsigned long id, Meta& meta);

    LanguageKeyFormatSet getAllLanguageKeys() const;
    void onBeforeFileRemoval(TablePtr removed, TablePtr next);

    void setCompressionLevel(int level) { _engine.getFactory()->setCompressionLevel(level); }
    void setCompressedBlockCount(std::uint16_t count) { _engine.getFactory()->setCompressedBlockCount(count); }
    void setIndexFidelity(std::uint16_t fidelity) { _engine.getFactory()->setIndexFidelity(fidelity); }
};

extern template class ObjectStoreDatabase<MetaStoreFactory>;

} // namespace zt
