#pragma once

// Creates and opens the indexed store files of a rolling database (meta store files): per-file
// index, compression and cache settings, and the object serializer handed from each new file to
// the next, so that a new meta file can take over the previous file's key table.

#include "ZtData/Database/StoreFactoryError.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"
#include "ZtData/ObjectStore/ObjectStoreIndex.h"
#include "ZtData/ObjectStore/ObjectStoreSerializer.h"
#include "ZtStream/Compression/HugeBuffer.h"
#include "ZtStream/File.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <memory>
#include <thread>

namespace zt {

template <class IndexT>
class ObjectStoreIndexFactory {
public:
    using Store = IndexT;
    using Object = typename IndexT::Object;
    using SerializerPtr = std::shared_ptr<ObjectStoreSerializer<Object>>;

    struct StoreReader {
        boost::mutex mutex;
        std::thread::id threadId;
        ObjectStoreHeader header;
        std::uint32_t version = 0;
        Store store;
    };
    using StoreReaderPtr = std::shared_ptr<StoreReader>;

    StoreLogSignal logSignal;

    ObjectStoreIndexFactory(unsigned int magic, unsigned int version) : _magic(magic), _version(version) {}

    void setCompressionLevel(int level)
    {
        boost::lock_guard<boost::mutex> guard(_mutex);
        _compressionLevel = level;
    }
    // Stores are given twice this number of compressed blocks.
    void setCompressedBlockCount(std::uint16_t count)
    {
        boost::lock_guard<boost::mutex> guard(_mutex);
        _compressedBlockCount = count;
    }
    void setIndexFidelity(std::uint16_t fidelity)
    {
        boost::lock_guard<boost::mutex> guard(_mutex);
        _indexFidelity = fidelity;
    }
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
    void setObjectStoreSerializer(SerializerPtr serializer)
    {
        boost::lock_guard<boost::mutex> guard(_mutex);
        _serializer = std::move(serializer);
    }
    unsigned int getMagic() const { return _magic; }
    unsigned int getVersion() const { return _version; }

    void registerLogging(Store& store) const
    {
        store.logSignal.connect([this](LogLevel level, std::string const& module, std::string const& text) {
            logSignal(level, module, text);
        });
    }

    StoreReaderPtr createStore(unsigned int flags, unsigned long maxSize)
    {
        auto reader = std::make_shared<StoreReader>();
        registerLogging(reader->store);
        reader->store.setFlags(flags);
        reader->version = _version;
        reader->store.setIndexFlags(
            maxSize <= 0xDFFFFFFFul && !(flags & ObjectStoreFlags::BLOCK_COMPRESS_MASK) ? 1 : 0);
        boost::lock_guard<boost::mutex> guard(_mutex);
        reader->store.setIndexFidelity(_indexFidelity);
        reader->store.setCompressionLevel(_compressionLevel);
        reader->store.setCompressedBlockCount(static_cast<std::uint16_t>(_compressedBlockCount * 2));
        reader->store.setHashDir(_hashDir);
        reader->store.setWriteCacheSize(_writeCacheSize == 0xFFFFFFFF ? 0 : _writeCacheSize);
        if (_serializer) {
            SerializerPtr serializer = _serializer->create(_lastSerializer);
            reader->store.setObjectStoreSerializer(serializer);
            _lastSerializer = serializer;
        }
        return reader;
    }

    StoreReaderPtr create(File const& path, unsigned int flags, unsigned long startingId, unsigned long maxSize)
    {
        HugeBuffer none;
        return create(path, flags, startingId, maxSize, std::move(none));
    }

    StoreReaderPtr create(File const& path, unsigned int flags, unsigned long startingId, unsigned long maxSize,
                          HugeBuffer&& buffer)
    {
        // Checked first: opening would otherwise read (and keep) an existing file.
        if (path.exists())
            detail::throwNewStoreExists(path);
        return detail::openNewStore(createStore(flags & ~std::uint32_t(ObjectStoreFlags::OPEN_EXISTING_ONLY), maxSize), path,
                                    _magic, startingId, std::move(buffer));
    }

    StoreReaderPtr open(File const& path, unsigned int flags) const
    {
        auto reader = std::make_shared<StoreReader>();
        registerLogging(reader->store);
        reader->version = _version;
        {
            boost::lock_guard<boost::mutex> guard(_mutex);
            reader->store.setIndexFidelity(_indexFidelity);
            reader->store.setCompressedBlockCount(static_cast<std::uint16_t>(_compressedBlockCount * 2));
            if (_serializer)
                reader->store.setObjectStoreSerializer(_serializer->create(nullptr));
        }
        reader->store.setFlags(flags);
        reader->store.open(path, _magic, reader->version, reader->header);
        return reader;
    }

private:
    mutable boost::mutex _mutex;
    unsigned int _magic;
    unsigned int _version;
    std::uint16_t _indexFidelity = 1;
    int _compressionLevel = 0;
    std::uint16_t _compressedBlockCount = 8;
    SerializerPtr _serializer;
    SerializerPtr _lastSerializer;
    File _hashDir;
    unsigned int _writeCacheSize = 0x8000;
};

} // namespace zt
