#pragma once

// Creates and opens packet store files: the kind follows the file's extension (".pcapng" for
// pcapng blocks, anything else native records), the settings are the factory's at that moment.

#include "ZtData/Database/PacketIndexRedirect.h"
#include "ZtData/ObjectStore/ObjectStoreDatabase.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtStream/Compression/HugeBuffer.h"
#include "ZtStream/File.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <cstdint>
#include <memory>
#include <thread>

namespace zt {

class PacketDatabaseFactory {
public:
    using Object = PacketRecord;
    using Store = PacketIndexRedirect;

    struct StoreReader {
        explicit StoreReader(std::unique_ptr<PacketZtpIndex> ztp) : store(std::move(ztp)) {}
        explicit StoreReader(std::unique_ptr<PacketPCapIndex> pcap) : store(std::move(pcap)) {}

        boost::mutex mutex;
        std::thread::id threadId;
        ObjectStoreHeader header;
        std::uint32_t version = 0;
        PacketIndexRedirect store;
    };
    using StoreReaderPtr = std::shared_ptr<StoreReader>;

    StoreLogSignal logSignal;

    PacketDatabaseFactory(std::uint32_t magic, std::uint32_t version) : _magic(magic), _version(version) {}

    StoreReaderPtr open(File const& file, std::uint32_t flags) const;
    StoreReaderPtr create(File const& file, std::uint32_t flags, ObjectNumber firstId, std::uint64_t maxFileSize);
    StoreReaderPtr create(File const& file, std::uint32_t flags, ObjectNumber firstId, std::uint64_t maxFileSize,
                          HugeBuffer&& writeCacheBuffer);
    StoreReaderPtr createStore(File const& file, std::uint32_t flags, std::uint64_t maxFileSize) const;
    void registerLogging(PacketIndexRedirect& store) const;

    void setHashDir(File const& dir);
    void setIndexFidelity(std::uint16_t fidelity);
    void setCompressionLevel(int level);
    // Stores are given twice this number of compressed blocks.
    void setCompressedBlockCount(std::uint16_t count);
    void setWriteCacheSize(std::uint32_t size);
    std::uint32_t getWriteCacheSize() const;
    std::uint32_t getMagic() const { return _magic; }
    std::uint32_t getVersion() const { return _version; }

private:
    static StoreReaderPtr makeReader(File const& file);

    mutable boost::mutex _mutex;
    std::uint32_t _magic;
    std::uint32_t _version;
    std::uint16_t _indexFidelity = 1;
    std::int32_t _compressionLevel = 0;
    std::uint16_t _compressedBlockCount = 8;
    File _hashDir;
    std::uint32_t _writeCacheSize = 32768;
};

} // namespace zt
