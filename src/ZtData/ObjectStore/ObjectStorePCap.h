#pragma once

// A packet store file in pcapng form that ordinary capture tools read: one Section Header Block
// carrying the store's version, creation time, flags and header record in local-use options, one
// Ethernet Interface Description Block, then one Enhanced Packet Block per packet whose local-use
// option carries the packet's session links and fields. Little-endian sections only; no block
// compression. Offers the operations of ObjectStore<PacketData> so that the indexed store can
// hold either. One thread at a time.

#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/Records/PacketData.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zt {

class ObjectStorePCap {
public:
    using Object = PacketData;
    using StorePathnameErrorTag = zt::StorePathnameErrorTag;

    static constexpr std::uint16_t _storeOptionCode = 0xCE00;
    static constexpr std::uint16_t _headerOptionCode = 0xCE01;
    static constexpr std::uint16_t _packetOptionCode = 0xCE02;

    StoreLogSignal logSignal;

    explicit ObjectStorePCap(std::uint32_t flags = 0);
    ObjectStorePCap(ObjectStorePCap const&) = delete;
    ObjectStorePCap& operator=(ObjectStorePCap const&) = delete;
    ~ObjectStorePCap();

    void setFlags(std::uint32_t flags);
    std::uint32_t getFlags() const { return _flags1; }
    void setCompressionLevel(int) {}
    void setCompressedBlockCount(std::uint16_t) {}
    void setHashDir(File const& dir) { _hashDir = dir; }
    void setWriteCacheSize(std::uint32_t size) { _writeCacheSize = size; }
    void setFlushCallback(std::function<void()> callback) { _flushCallback = std::move(callback); }
    // Packets have one framing; there is no serializer to set.
    ObjectStoreSerializerPtr<PacketData> getObjectStoreSerializer() const { return nullptr; }

    bool open(File const& file, std::uint32_t magic, std::uint32_t& version, ObjectStoreHeader& header);
    bool open(File const& file, std::uint32_t magic, std::uint32_t& version, ObjectStoreHeader& header,
              HugeBuffer&& buffer);

    bool isOpen() const { return _stream && _stream->isOpen(); }
    // Packet blocks are never rewritten in place: refuses, naming packet n.
    [[noreturn]] std::uint64_t rewriteLength(std::uint32_t n, PacketData const& packet) const;
    StreamPos write(PacketData const& packet);
    bool read(PacketData& packet);
    std::uint32_t readObjectSize();
    std::uint32_t skipObject();
    StreamPos getPos() const;
    void setPos(StreamPos const& pos);
    void resetPos();
    StreamSize getEndPos() const;
    StreamPos getDataStart() const { return _obj0FileOffset; }
    std::uint64_t size() const;
    std::uint64_t sizeOnDisk() const;
    std::uint64_t getUncompressedSize() const { return sizeOnDisk(); }
    std::uint32_t getVersion() const { return _version; }
    boost::posix_time::ptime getCreationTime() const { return _creationTime; }
    std::uint32_t getWriteCacheSize() const { return _writeCacheSize; }
    File const& getPathname() const { return _pathname; }

    void flush(std::uint32_t flags);
    void close(std::uint32_t flags);
    void writeFlags(std::uint32_t flags);
    void remove();
    void trim();
    void recoveryCopy();
    StreamPtr openHashStream(bool reRead);
    void streamFlushed();
    static std::uint32_t calcPadding(std::uint32_t n) { return (n % 4) == 0 ? 0 : 4 - n % 4; }
    void retrieveWriteCacheBuffer(HugeBuffer& out) { out = std::move(_writeCacheBuffer); }

    template <class Iterator>
    void cache(Iterator first, Iterator last)
    {
        if (first == last || !_stream)
            return;
        StreamPos const p = static_cast<StreamPos>(*first);
        _stream->setPos(p);
        readObjectSize();
        _stream->setPos(p);
    }

private:
    bool openStore(File const& file, std::uint32_t& version, std::string const& header, StreamPos& headerPos,
                   HugeBuffer* buffer);
    void initSectionBlock(bool existing, std::uint32_t& version, std::string const& header, StreamPos& headerPos);
    void initInterfaceBlock(bool existing);
    bool openWithHeader(File const& file, std::uint32_t& version, ObjectStoreHeader& header, HugeBuffer* buffer);
    [[noreturn]] void headerError(std::string const& text, int code);
    [[noreturn]] void packetError(std::string const& text, int code);

    File _pathname;
    File _hashDir;
    StreamPtr _stream;
    FileStreamCache* _writeCache = nullptr;
    std::uint32_t _flags1 = 0;
    std::uint32_t _version = 0;
    Archive _archive;
    std::function<void()> _flushCallback;
    std::uint64_t _obj0FileOffset = 0;
    boost::posix_time::ptime _creationTime;
    bool _readOnly = true;
    std::uint32_t _writeCacheSize = 0;
    HugeBuffer _writeCacheBuffer;
};

} // namespace zt
