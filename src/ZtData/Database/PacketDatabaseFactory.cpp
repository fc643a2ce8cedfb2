#include "ZtData/Database/PacketDatabaseFactory.h"

#include "ZtData/Database/StoreFactoryError.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"

namespace zt {

PacketDatabaseFactory::StoreReaderPtr PacketDatabaseFactory::makeReader(File const& file)
{
    if (file.getExtension() == "pcapng" || file.getExtension() == ".pcapng")
        return std::make_shared<StoreReader>(std::make_unique<PacketPCapIndex>());
    return std::make_shared<StoreReader>(std::make_unique<PacketZtpIndex>());
}

void PacketDatabaseFactory::registerLogging(PacketIndexRedirect& store) const
{
    store.logSignal.connect(
        [this](LogLevel level, std::string const& module, std::string const& text) { logSignal(level, module, text); });
}

PacketDatabaseFactory::StoreReaderPtr PacketDatabaseFactory::createStore(File const& file, std::uint32_t flags,
                                                                        std::uint64_t maxFileSize) const
{
    StoreReaderPtr reader = makeReader(file);
    registerLogging(reader->store);
    reader->store.setFlags(flags);
    reader->version = _version;
    reader->store.setIndexFlags(0);
    if (maxFileSize <= 0xDFFFFFFFull && !(flags & ObjectStoreFlags::BLOCK_COMPRESS_MASK))
        reader->store.setIndexFlags(1);
    boost::lock_guard<boost::mutex> guard(_mutex);
    reader->store.setIndexFidelity(_indexFidelity);
    reader->store.setCompressionLevel(_compressionLevel);
    reader->store.setCompressedBlockCount(static_cast<std::uint16_t>(_compressedBlockCount * 2));
    reader->store.setHashDir(_hashDir);
    reader->store.setWriteCacheSize(_writeCacheSize == 0xFFFFFFFF ? 0 : _writeCacheSize);
    return reader;
}

PacketDatabaseFactory::StoreReaderPtr PacketDatabaseFactory::create(File const& file, std::uint32_t flags,
                                                                   ObjectNumber firstId, std::uint64_t maxFileSize)
{
    HugeBuffer none;
    return create(file, flags, firstId, maxFileSize, std::move(none));
}

PacketDatabaseFactory::StoreReaderPtr PacketDatabaseFactory::create(File const& file, std::uint32_t flags,
                                                                   ObjectNumber firstId, std::uint64_t maxFileSize,
                                                                   HugeBuffer&& writeCacheBuffer)
{
    // Checked first: opening would otherwise read (and keep) an existing file.
    if (file.exists())
        detail::throwNewStoreExists(file);
    StoreReaderPtr reader = createStore(file, flags & ~std::uint32_t(ObjectStoreFlags::OPEN_EXISTING_ONLY), maxFileSize);
    reader->header.startingId = firstId;
    bool existed;
    if (writeCacheBuffer.size())
        existed = reader->store.open(file, _magic, reader->version, reader->header, std::move(writeCacheBuffer));
    else
        existed = reader->store.open(file, _magic, reader->version, reader->header);
    if (existed)
        detail::throwNewStoreExists(file);
    reader->store.getManifest().setStartingId(firstId);
    return reader;
}

PacketDatabaseFactory::StoreReaderPtr PacketDatabaseFactory::open(File const& file, std::uint32_t flags) const
{
    StoreReaderPtr reader = makeReader(file);
    registerLogging(reader->store);
    reader->version = _version;
    boost::lock_guard<boost::mutex> guard(_mutex);
    reader->store.setIndexFidelity(_indexFidelity);
    reader->store.setCompressedBlockCount(static_cast<std::uint16_t>(_compressedBlockCount * 2));
    reader->store.setFlags(flags);
    reader->store.open(file, _magic, reader->version, reader->header);
    return reader;
}

void PacketDatabaseFactory::setHashDir(File const& dir)
{
    boost::lock_guard<boost::mutex> guard(_mutex);
    _hashDir = dir;
}

void PacketDatabaseFactory::setIndexFidelity(std::uint16_t fidelity)
{
    boost::lock_guard<boost::mutex> guard(_mutex);
    _indexFidelity = fidelity;
}

void PacketDatabaseFactory::setCompressionLevel(int level)
{
    boost::lock_guard<boost::mutex> guard(_mutex);
    _compressionLevel = level;
}

void PacketDatabaseFactory::setCompressedBlockCount(std::uint16_t count)
{
    boost::lock_guard<boost::mutex> guard(_mutex);
    _compressedBlockCount = count;
}

void PacketDatabaseFactory::setWriteCacheSize(std::uint32_t size)
{
    boost::lock_guard<boost::mutex> guard(_mutex);
    _writeCacheSize = size;
}

std::uint32_t PacketDatabaseFactory::getWriteCacheSize() const
{
    boost::lock_guard<boost::mutex> guard(_mutex);
    return _writeCacheSize;
}

} // namespace zt
