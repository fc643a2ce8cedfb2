#pragma once

// Member templates of MetaDatabase and MetaEngine; include where new iterator kinds are used.

#include "ZtData/Database/MetaDatabase.h"
#include "ZtData/Database/MetaSerializer.h"
#include "ZtData/ObjectStore/ObjectStoreDatabaseImpl.h"

#include <iterator>
#include <type_traits>
#include <set>

namespace zt {

template <class Iterator>
ObjectNumber MetaEngine::writeMeta(Iterator first, Iterator last)
{
    ObjectNumber firstId = 0;
    while (first != last) {
        Iterator end = first;
        {
            UpgradeLock lock(_lock);
            std::shared_ptr<StoreReader> reader;
            if (isOpen() && _hasWrittenData && !_tables.empty() && _tables.back()->stores.size() == 1)
                reader = _tables.back()->stores.front();
            std::shared_ptr<MetaSerializer> serializer;
            std::unique_lock<boost::mutex> held;
            if (reader) {
                held = std::unique_lock<boost::mutex>(reader->mutex);
                serializer = std::dynamic_pointer_cast<MetaSerializer>(reader->store.getObjectStoreSerializer());
            }
            if (!serializer) {
                // No write file yet (or no key table): the first item creates it.
                ++end;
            } else {
                MetaLanguageMap const& table = serializer->getKeyTable();
                std::set<LanguageKeyFormat, LanguageKeyFormatLess> added;
                std::size_t size = table.size();
                std::uint32_t next = table.nextId() == 0 ? 0x10000u : table.nextId();
                for (; end != last; ++end) {
                    LanguageKeyFormat pair(end->getTypeHandle(), static_cast<ZtVariantFormat>(end->value.format));
                    if (table.right.find(pair) != table.right.end() || added.count(pair))
                        continue;
                    if (size >= MetaSerializer::HEADER_ENTRIES || next > MetaSerializer::HEADER_ENTRIES)
                        break;
                    added.insert(pair);
                    ++size;
                    ++next;
                }
                if (end == first) {
                    held.unlock();
                    boost::upgrade_to_unique_lock<boost::shared_mutex> exclusive(lock);
                    throwOnWriteError();
                    onLog(LogLevel::Info, _name,
                          "The meta key table of " + _tables.back()->pathname.getName() +
                              " is full, starting a new file");
                    createStoreNl(getFlags());
                    _tables.back()->first = std::make_shared<Meta>(*first);
                    continue;
                }
            }
        }
        ObjectNumber const id = Base::write(first, end);
        if (firstId == 0)
            firstId = id;
        first = end;
    }
    return firstId;
}

template <class IdIterator, class OutputIterator>
    requires(!std::is_arithmetic_v<IdIterator>)
std::uint32_t MetaDatabase::read(IdIterator first, IdIterator last, OutputIterator out)
{
    return _engine.read(first, last, [](unsigned long id, Meta& meta) { meta.setId(id); }, out);
}

template <class Iterator>
unsigned long MetaDatabase::write(Iterator first, Iterator last)
{
    return _engine.writeMeta(first, last);
}

} // namespace zt
