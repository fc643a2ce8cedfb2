#include "ZtData/Database/MetaDatabaseImpl.h"

#include "ZtCore/Assert.h"

#include <vector>

namespace zt {

template class ObjectStoreDatabase<MetaStoreFactory>;

std::size_t MetaEngine::iterateOpenObjectStores(std::function<void(MetaStoreFactory::Store const&)> fn) const
{
    SharedLock lock(_lock);
    std::size_t count = 0;
    for (auto const& table : _tables) {
        if (table->stores.empty() || !table->stores.front())
            continue;
        std::shared_ptr<StoreReader> reader = table->stores.front();
        boost::lock_guard<boost::mutex> guard(reader->mutex);
        fn(reader->store);
        ++count;
    }
    return count;
}

MetaDatabase::MetaDatabase()
{
    _engine.setFactory(std::make_unique<MetaStoreFactory>(MAGIC, VERSION));
    _engine.getFactory()->setWriteCacheSize(65536);
    _engine.getFactory()->setObjectStoreSerializer(std::make_shared<MetaSerializer>());
    _engine.removalSignal().connect(
        [this](TablePtr removed, TablePtr next) { onBeforeFileRemoval(std::move(removed), std::move(next)); });
}

MetaDatabase::~MetaDatabase()
{
    _engine.removalSignal().disconnect_all_slots();
}

std::uint32_t MetaDatabase::read(unsigned long id, Meta& meta)
{
    std::uint32_t const n = _engine.read(id, meta);
    meta.setId(id);
    return n;
}

std::uint32_t MetaDatabase::read(unsigned long firstId, std::uint32_t count, std::vector<Meta>& objects)
{
    objects.resize(count);
    std::vector<ObjectNumber> ids(count);
    for (std::uint32_t i = 0; i < count; ++i)
        ids[i] = firstId + i;
    auto out = objects.begin();
    std::uint32_t const n =
        _engine.read(ids.begin(), ids.end(), [](unsigned long id, Meta& meta) { meta.setId(id); }, out);
    ZT_ASSERT(n <= objects.size());
    objects.resize(n);
    return n;
}

unsigned long MetaDatabase::write(unsigned long id, Meta& meta)
{
    return _engine.write(id, meta);
}

LanguageKeyFormatSet MetaDatabase::getAllLanguageKeys() const
{
    LanguageKeyFormatSet keys;
    _engine.iterateOpenObjectStores([&keys](MetaStoreFactory::Store const& store) {
        auto serializer = std::dynamic_pointer_cast<MetaSerializer>(store.getObjectStoreSerializer());
        ZT_ASSERT(serializer != nullptr);
        for (auto const& key : serializer->getLanguageKeys())
            keys.insert(key);
    });
    return keys;
}

void MetaDatabase::onBeforeFileRemoval(TablePtr removed, TablePtr next)
{
    reportRemoval(FILE_NAME, removed, next && next->first ? next->first->getSession() : 0);
}

template unsigned long MetaDatabase::write(std::vector<Meta>::iterator, std::vector<Meta>::iterator);
template unsigned long MetaDatabase::write(std::vector<Meta>::const_iterator, std::vector<Meta>::const_iterator);

} // namespace zt
