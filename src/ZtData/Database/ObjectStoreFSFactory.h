#pragma once

// Creates and opens the fixed-record store files of a rolling database (session store files).
// RecordT is the engine's object: the stored record, or a type built from it that the engine's
// state file can carry.

#include "ZtData/Database/StoreFactoryError.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/FixedRecordStore.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"
#include "ZtStream/Compression/HugeBuffer.h"
#include "ZtStream/File.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <memory>
#include <thread>

namespace zt {

template <class FsStoreT, class RecordT = typename FsStoreT::Object>
class ObjectStoreFSFactory {
public:
    using Store = FixedRecordStore<RecordT, FsStoreT>;
    using Object = RecordT;

    struct StoreReader {
        boost::mutex mutex;
        std::thread::id threadId;
        ObjectStoreHeader header;
        std::uint32_t version = 0;
        Store store;
    };
    using StoreReaderPtr = std::shared_ptr<StoreReader>;

    StoreLogSignal logSignal;

    ObjectStoreFSFactory(unsigned int magic, unsigned int version) : _magic(magic), _version(version) {}

    void setWriteCacheSize(unsigned int size)
    {
        boost::lock_guard<boost::mutex> guard(_mutex);
        _writeCacheSize = size;
    }
    unsigned int getWriteCacheSize() const
    {
        boost::lock_guard<boost::mutex> guard(_mutex);
        return _writeCacheSize;
    }
    void setHashDir(File const& dir)
    {
        boost::lock_guard<boost::mutex> guard(_mutex);
        _hashDir = dir;
    }
    unsigned int getMagic() const { return _magic; }
    unsigned int getVersion() const { return _version; }

    void registerLogging(Store& store) const
    {
        store.logSignal.connect([this](LogLevel level, std::string const& module, std::string const& text) {
            logSignal(level, module, text);
        });
    }

    StoreReaderPtr createStore(unsigned int flags) const
    {
        auto reader = std::make_shared<StoreReader>();
        registerLogging(reader->store);
        reader->version = _version;
        boost::lock_guard<boost::mutex> guard(_mutex);
        reader->store.setFlags(flags);
        reader->store.setHashDir(_hashDir);
        reader->store.setWriteCacheSize(_writeCacheSize == 0xFFFFFFFF ? 0 : _writeCacheSize);
        return reader;
    }

    // The maximum size is not used: a fixed-record file is bounded by the database's roll.
    StoreReaderPtr create(File const& path, unsigned int flags, unsigned long startingId, unsigned long maxSize) const
    {
        HugeBuffer none;
        return create(path, flags, startingId, maxSize, std::move(none));
    }

    StoreReaderPtr create(File const& path, unsigned int flags, unsigned long startingId, unsigned long /*maxSize*/,
                          HugeBuffer&& buffer) const
    {
        // Checked first: opening would otherwise read (and keep) an existing file.
        if (path.exists())
            detail::throwNewStoreExists(path);
        return detail::openNewStore(createStore(flags & ~std::uint32_t(ObjectStoreFlags::OPEN_EXISTING_ONLY)), path,
                                    _magic, startingId, std::move(buffer));
    }

    StoreReaderPtr open(File const& path, unsigned int flags) const
    {
        auto reader = std::make_shared<StoreReader>();
        reader->version = _version;
        registerLogging(reader->store);
        reader->store.setFlags(flags);
        {
            // Read under the mutex: the hash directory may be changed while the database opens.
            boost::lock_guard<boost::mutex> guard(_mutex);
            reader->store.setHashDir(_hashDir);
        }
        reader->store.open(path, _magic, reader->version, reader->header);
        return reader;
    }

private:
    mutable boost::mutex _mutex;
    unsigned int _magic;
    unsigned int _version;
    File _hashDir;
    unsigned int _writeCacheSize = 0x8000;
};

} // namespace zt
