#pragma once

// One store file seen as a sequence of objects of one record type: a fixed header (magic,
// version, flags, creation time), an optional serializer state and user header, then the objects,
// each framed by the serializer. Around the file: an optional write cache, an optional hashing
// stream with its ".hash" record, and optional block compression of the data area.
// A store takes no locks: one thread at a time.

#include "ZtCore/Exception.h"
#include "ZtCore/LogLevel.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/ObjectStore/ObjectStoreFileStreamCache.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"
#include "ZtData/ObjectStore/ObjectStoreSerializer.h"
#include "ZtData/ObjectStore/ProtectedStreamHash.h"
#include "ZtStream/Archive.h"
#include "ZtStream/Compression/FileStreamBlockCompress.h"
#include "ZtStream/Compression/HugeBuffer.h"
#include "ZtStream/File.h"
#include "ZtStream/FileStream.h"
#include "ZtStream/StringStream.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/exception/error_info.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zt {

using StoreLogSignal = boost::signals2::signal<void(LogLevel, std::string const&, std::string const&)>;

namespace detail {

// Creation time for a new header: whole seconds since the epoch.
std::uint64_t storeNowSeconds();
boost::posix_time::ptime storeTimeFromSeconds(std::uint64_t seconds);
std::int64_t storeSecondsFromTime(boost::posix_time::ptime const& time);
// Copies the raw stream once to path + "recovery"; errors are swallowed; the position is restored.
void storeRecoveryCopy(Stream& raw, std::string const& path);
// Copies the closed file at path to path + "recovery" unless that copy exists. True when the copy
// exists afterwards (or there was no file to copy); a failed copy is removed and gives false.
bool storeFileRecoveryCopy(File const& path);
// The hashing stream of the flags' hash field: created over the path, or re-digesting `existing`.
StreamPtr openStoreHashStream(std::uint32_t flags, File const& path, File const& hashDir, Stream* existing,
                              char const* module);
// Moves the cache buffer of a closed write-cache stream out.
void takeCacheBuffer(FileStreamCache* cache, HugeBuffer& into);

} // namespace detail

struct StorePathnameErrorTagT;
using StorePathnameErrorTag = boost::error_info<StorePathnameErrorTagT, std::string>;

template <class ObjectT>
class ObjectStore {
public:
    using Object = ObjectT;
    using ObjectStoreSerializerPtr = zt::ObjectStoreSerializerPtr<ObjectT>;
    using StorePathnameErrorTag = zt::StorePathnameErrorTag;

    StoreLogSignal logSignal;

    explicit ObjectStore(std::uint32_t flags = 0) : _flags1(flags) {}
    ObjectStore(ObjectStore const&) = delete;
    ObjectStore& operator=(ObjectStore const&) = delete;
    ~ObjectStore()
    {
        try {
            close(0);
        } catch (std::exception const& e) {
            logSignal(LogLevel::Failure, "ObjectStore", e.what());
        } catch (...) {
            logSignal(LogLevel::Failure, "ObjectStore", "Unknown exception in destructor");
        }
    }

    void setFlags(std::uint32_t flags)
    {
        if (isOpen())
            ThrowException(ObjectStoreError(fi18n("Cannot change flags with an open object store"), "ObjectStore", 4),
                           __PRETTY_FUNCTION__, __LINE__);
        if (_serializer)
            _serializer->setFlags(flags);
        _flags1 = flags;
    }
    std::uint32_t getFlags() const { return _flags1; }
    void setObjectStoreSerializer(ObjectStoreSerializerPtr serializer)
    {
        if (isOpen())
            ThrowException(ObjectStoreError(fi18n("Cannot change serializer with an open object store"), "ObjectStore", 4),
                           __PRETTY_FUNCTION__, __LINE__);
        _serializer = std::move(serializer);
        _ownerSerializer = true;
    }
    ObjectStoreSerializerPtr getObjectStoreSerializer() const { return _serializer; }
    void setCompressionLevel(int level) { _compressionLevel = level; }
    void setCompressedBlockCount(std::uint16_t count) { _compressedBlockCount = count; }
    void setHashDir(File const& dir) { _hashDir = dir; }
    void setWriteCacheSize(std::uint32_t size) { _writeCacheSize = size; }
    void setFlushCallback(std::function<void()> callback) { _flushCallback = std::move(callback); }
    std::uint32_t getVersion() const { return _version; }
    File const& getPathname() const { return _pathname; }
    boost::posix_time::ptime getCreationTime() const { return _creationTime; }
    std::uint32_t getWriteCacheSize() const { return _writeCacheSize; }
    StreamPos getDataStart() const { return _dataStart; }

    template <class Header>
    bool open(File const& file, std::uint32_t magic, std::uint32_t& version, Header& header)
    {
        HugeBuffer none;
        return openWithHeader(file, magic, version, header, std::move(none), false);
    }
    template <class Header>
    bool open(File const& file, std::uint32_t magic, std::uint32_t& version, Header& header, HugeBuffer&& buffer)
    {
        return openWithHeader(file, magic, version, header, std::move(buffer), true);
    }
    // Without a user header record.
    bool open(File const& file, std::uint32_t magic, std::uint32_t& version)
    {
        _writeCache = nullptr;
        HugeBuffer none;
        bool const r = openStore(file, magic, version, std::string(), std::move(none), false);
        setupCompression();
        return r;
    }

    bool isOpen() const { return _stream && _stream->isOpen(); }

    // The length the object's stored form would have, measured without touching the file; n is the
    // object it would replace (a store that cannot rewrite in place refuses here).
    std::uint64_t rewriteLength(std::uint32_t, Object const& object) const
    {
        if (!_serializer)
            ThrowException(ObjectStoreError(fi18n("ObjectStore::write(): Stream is not open"), "ObjectStore", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        auto serializer = _serializer->create(_serializer);
        serializer->setFlags(_flags1 & ~static_cast<std::uint32_t>(ObjectStoreFlags::OPEN_READ_ONLY));
        auto scratch = std::make_shared<StringStream>();
        Archive archive(scratch, _version);
        archive.setMode(ArchiveMode::Save);
        serializer->writeObject(object, archive, _version);
        return scratch->getBuffer().size();
    }

    StreamPos write(Object const& object)
    {
        if (!_stream)
            ThrowException(ObjectStoreError(fi18n("ObjectStore::write(): Stream is not open"), "ObjectStore", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        StreamPos const p = _stream->getPos();
        try {
            _archive.setMode(ArchiveMode::Save);
            _serializer->writeObject(object, _archive, _version);
        } catch (boost::exception& e) {
            attachPath(e);
            throw;
        }
        return p;
    }

    // Appends a run of objects at the end. On an unbuffered plain file (gathersAppends) the run is
    // serialized in memory slice by slice and each slice reaches the file in one write; otherwise each
    // object is written as by write(). After each slice is in the file, placed(slice) sees the
    // position and object of each of its objects, in order. An object that cannot be serialized ends
    // the run: the objects before it are written and placed, then its error passes.
    template <class Iterator, class Placed>
    void appendRun(Iterator first, Iterator last, Placed placed)
    {
        if (!_stream)
            ThrowException(ObjectStoreError(fi18n("ObjectStore::write(): Stream is not open"), "ObjectStore", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        std::vector<std::pair<StreamPos, Object const*>> slice;
        if (!gathersAppends()) {
            for (; first != last; ++first) {
                Object const& object = *first;
                _stream->setPos(_stream->getEndPos());
                slice.assign(1, {write(object), &object});
                placed(slice);
            }
            return;
        }
        if (!_runStage)
            _runStage = std::make_shared<StringStream>();
        while (first != last) {
            _stream->setPos(_stream->getEndPos());
            StreamPos const base = _stream->getPos();
            std::string const& staged = _runStage->getBuffer();
            slice.clear();
            _runStage->clear();
            std::exception_ptr failure;
            _archive.setStream(_runStage);
            _archive.setMode(ArchiveMode::Save);
            try {
                for (; first != last && staged.size() < RunSlice; ++first) {
                    Object const& object = *first;
                    StreamPos const p = base + staged.size();
                    _serializer->writeObject(object, _archive, _version);
                    slice.emplace_back(p, &object);
                }
            } catch (boost::exception& e) {
                attachPath(e);
                failure = std::current_exception();
            } catch (...) {
                failure = std::current_exception();
            }
            _archive.setStream(_stream);
            try {
                if (!staged.empty())
                    _stream->write(staged.data(), staged.size());
            } catch (boost::exception& e) {
                attachPath(e);
                throw;
            }
            placed(slice);
            if (failure)
                std::rethrow_exception(failure);
        }
        // A store keeps a small stage between runs, not the memory of its largest one.
        if (_runStage->capacity() > RunSlice / 16)
            _runStage.reset();
    }

    // Whether appendRun gathers its objects: an unbuffered plain file, whose positions are offsets,
    // written by the store's own serializer (an owner's serializer may keep state tied to the file's
    // positions, such as a header written once at the first object).
    bool gathersAppends() const
    {
        return _stream && !_ownerSerializer && !_writeCache && !blockStream() &&
               dynamic_cast<FileStream*>(_stream.get()) != nullptr;
    }

    bool read(Object& object)
    {
        if (!_stream)
            ThrowException(ObjectStoreError("ObjectStore::read(): Stream is not open", "ObjectStore", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        if (_stream->eos())
            return false;
        try {
            _archive.setMode(ArchiveMode::Load);
            _serializer->readObject(object, _archive, _version);
        } catch (boost::exception& e) {
            attachPath(e);
            throw;
        }
        return true;
    }

    std::uint32_t readObjectSize()
    {
        unsigned int const width = objectSizePrefixWidth(_flags1);
        std::uint32_t n = 0;
        std::size_t const got = readObjectSizePrefix(*_stream, width, n);
        if (got < width) {
            std::string const text = fi18n("Unexpected EOF encountered in stream reading object size from file %1%.  "
                                           "Please run \"ZtConsole dbcheck\" on this file.",
                                           _pathname.getPathnameString());
            logSignal(LogLevel::Failure, "ObjectStore", text);
            ThrowException(ObjectStoreError(text, "ObjectStore", 2), __PRETTY_FUNCTION__, __LINE__);
        }
        return n;
    }

    std::uint32_t skipObject()
    {
        if (!_stream || _stream->eos())
            return 0;
        std::uint32_t const n = readObjectSize();
        _stream->skip(static_cast<long>(n));
        return n;
    }

    StreamPos getPos() const
    {
        if (!_stream)
            ThrowException(ObjectStoreError("ObjectStore::getPos(): Stream is not open", "ObjectStore", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        return _stream->getPos();
    }
    void setPos(StreamPos const& pos)
    {
        if (!_stream)
            ThrowException(ObjectStoreError("ObjectStore::setPos(): Stream is not open", "ObjectStore", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        _stream->setPos(pos);
    }
    void resetPos()
    {
        if (!_stream)
            ThrowException(ObjectStoreError(fi18n("ObjectStore::resetPos(): Stream is not open %1%",
                                                  _pathname.getPathnameString()),
                                            "ObjectStore", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        _stream->setPos(_dataStart);
    }
    StreamSize getEndPos() const
    {
        if (!_stream)
            ThrowException(ObjectStoreError(fi18n("ObjectStore::getEndPos(): Stream is not open"), "ObjectStore", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        return _stream->getEndPos();
    }

    std::uint64_t size() const
    {
        if (isOpen())
            return _stream->size();
        return _pathname.exists() ? _pathname.getSize() : 0;
    }
    std::uint64_t sizeOnDisk() const
    {
        if (isOpen())
            return _stream->sizeOnDisk();
        return _pathname.exists() ? _pathname.getSizeOnDisk() : 0;
    }
    std::uint64_t getUncompressedSize() const
    {
        if (!_stream)
            ThrowException(ObjectStoreError(fi18n("ObjectStore::getUncompressedSize(): Stream is not open"), "ObjectStore",
                                            3),
                           __PRETTY_FUNCTION__, __LINE__);
        if (auto* block = blockStream())
            return block->getUncompressedSize();
        return sizeOnDisk();
    }

    void trim()
    {
        if (!_stream)
            ThrowException(ObjectStoreError("ObjectStore::trim(): Stream is not open", "ObjectStore", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        flush(0);
        recoveryCopy();
        _stream->truncate();
        if (_flags1 & ObjectStoreFlags::HASH_MASK) {
            _writeCache = nullptr;
            _readOnly = true;
            openHashStream(true);
        }
    }

    template <class Iterator>
    void cache(Iterator first, Iterator last)
    {
        if (auto* block = blockStream()) {
            block->cache(first, last);
            return;
        }
        if (first == last || !_stream)
            return;
        StreamPos const p = static_cast<StreamPos>(*first);
        _stream->setPos(p);
        readObjectSize();
        _stream->setPos(p);
    }

    void flush(std::uint32_t flags)
    {
        if (!isOpen())
            return;
        // A hashed file is never rewritten, so that its record stays valid.
        if (!_readOnly && (_flags2 & 1) && _serializer && !(_flags1 & ObjectStoreFlags::HASH_MASK)) {
            StreamPos const keep = _stream->getPos();
            _stream->setPos(_serializerPos);
            _archive.setMode(ArchiveMode::Save);
            _serializer->serialize(_archive, _version);
            _stream->setPos(keep);
        }
        if (_writeCache)
            _stream->flush(flags);
    }

    void close(std::uint32_t flags)
    {
        flush(0);
        if (_stream) {
            if (_stream->isOpen() && !_readOnly && !(_flags1 & ObjectStoreFlags::HASH_MASK)) {
                _flags1 &= ~static_cast<std::uint32_t>(ObjectStoreFlags::FILE_NOT_CLOSED_FLAG);
                _stream->setPos(20);
                _stream->writeBinary(static_cast<unsigned int>(_flags1));
            }
            StreamPtr stream = std::move(_stream);
            _stream.reset();
            _archive.setStream(nullptr);
            stream->close(flags);
            if (_writeCache)
                detail::takeCacheBuffer(_writeCache, _writeCacheBuffer);
        }
        _writeCache = nullptr;
    }

    void remove()
    {
        close(0);
        try {
            _pathname.remove(true);
        } catch (...) {
        }
    }

    void retrieveWriteCacheBuffer(HugeBuffer& out) { out = std::move(_writeCacheBuffer); }

    void recoveryCopy()
    {
        if (!_stream)
            return;
        if (auto* block = blockStream()) {
            auto under = block->getUnderlyingStream();
            if (under && under->getStream())
                detail::storeRecoveryCopy(*under->getStream(), _pathname.getPathnameString());
            return;
        }
        detail::storeRecoveryCopy(*_stream, _pathname.getPathnameString());
    }

    StreamPtr openHashStream(bool reHash)
    {
        if (reHash && _stream)
            _stream->flush(0);
        if (!reHash)
            return detail::openStoreHashStream(_flags1, _pathname, _hashDir, nullptr, "ObjectStore");
        if (auto* block = blockStream()) {
            auto under = block->getUnderlyingStream();
            return detail::openStoreHashStream(_flags1, _pathname, _hashDir, under->getStream().get(), "ObjectStore");
        }
        return detail::openStoreHashStream(_flags1, _pathname, _hashDir, _stream.get(), "ObjectStore");
    }

    std::unique_ptr<FileStreamBlockCompress::UnderlyingStream> getUnderlyingStream()
    {
        if (auto* block = blockStream())
            return block->getUnderlyingStream();
        return nullptr;
    }

    void streamFlushed()
    {
        if (_flushCallback)
            _flushCallback();
    }

private:
    // The largest run of gathered appends held in memory before it is written.
    static constexpr std::size_t RunSlice = 0x100000;

    FileStreamBlockCompress* blockStream() const
    {
        if (!(_flags1 & ObjectStoreFlags::BLOCK_COMPRESS_MASK))
            return nullptr;
        return dynamic_cast<FileStreamBlockCompress*>(_stream.get());
    }

    std::string baseName() const { return _pathname.getBaseName(); }
    // Errors passing through read and write carry the store's path.
    void attachPath(boost::exception& e) const { e << StorePathnameErrorTag(_pathname.getPathnameString()); }

    [[noreturn]] void refuse(std::string const& text, std::string const& module, int code)
    {
        _readOnly = true;
        ThrowException(ObjectStoreHeaderError(text, module, code), __PRETTY_FUNCTION__, __LINE__);
    }

    template <class Header>
    bool openWithHeader(File const& file, std::uint32_t magic, std::uint32_t& version, Header& header,
                        HugeBuffer&& buffer, bool useBuffer)
    {
        _writeCache = nullptr;
        auto scratch = std::make_shared<StringStream>();
        _archive.setStream(scratch);
        _archive.setMode(ArchiveMode::Save);
        _archive.setVersion(version);
        header.serialize(_archive, version);
        _archive.setStream(nullptr);
        bool const r = openStore(file, magic, version, scratch->getBuffer(), std::move(buffer), useBuffer);
        if (r) {
            try {
                unsigned int userSize = 0;
                if (_stream->readBinary(userSize) != 4)
                    refuse(fi18n("Could not read user header size"), baseName(), 2);
                _archive.setStream(_stream);
                _archive.setMode(ArchiveMode::Load);
                _archive.setVersion(_version);
                header.serialize(_archive, _version);
                _dataStart = _stream->getPos();
            } catch (...) {
                _readOnly = true;
                close(0);
                throw;
            }
        }
        try {
            setupCompression();
        } catch (...) {
            close(0);
            throw;
        }
        return r;
    }

    bool openStore(File const& file, std::uint32_t magic, std::uint32_t& version, std::string const& userHeader,
                   HugeBuffer&& buffer, bool useBuffer)
    {
        _readOnly = true;
        close(0);
        _pathname = file;
        _writeCache = nullptr;
        if (!_serializer)
            _serializer = std::make_shared<DefaultObjectStoreSerializer<Object>>();
        if (file.exists() && !(_flags1 & ObjectStoreFlags::OPEN_TRUNCATE)) {
            if (_flags1 & ObjectStoreFlags::OPEN_READ_ONLY) {
                _stream = std::make_shared<FileStream>(file, NativeFileBase::Read, NativeFileBase::OpenExisting,
                                                       NativeFileBase::Shared);
            } else {
                _stream = std::make_shared<FileStream>(file, NativeFileBase::ReadWrite, NativeFileBase::OpenExisting,
                                                       NativeFileBase::Exclusive);
                _readOnly = false;
            }
            initStream(true, magic, version, userHeader);
            return true;
        }
        if (_flags1 & ObjectStoreFlags::OPEN_EXISTING_ONLY)
            return false;
        _readOnly = false;
        if (_flags1 & ObjectStoreFlags::HASH_MASK) {
            _stream = openHashStream(false);
        } else if (!(_flags1 & ObjectStoreFlags::BLOCK_COMPRESS_MASK) && (_writeCacheSize != 0 || (useBuffer && buffer.size()))) {
            auto cache = ObjectStoreFileStreamCache::createNew(file, useBuffer ? &buffer : nullptr, _writeCacheSize,
                                                               [this] { streamFlushed(); });
            _writeCache = cache.get();
            _stream = cache;
        } else {
            _stream = std::make_shared<FileStream>(file, NativeFileBase::ReadWrite, NativeFileBase::CreateAlways,
                                                   NativeFileBase::Exclusive);
        }
        initStream(false, magic, version, userHeader);
        return false;
    }

    void initStream(bool readExisting, std::uint32_t magic, std::uint32_t& version, std::string const& userHeader)
    {
        try {
            _archive.setStream(_stream);
            if (readExisting)
                readHeader(magic, version, userHeader);
            else
                writeHeader(magic, version, userHeader);
        } catch (...) {
            close(0);
            throw;
        }
    }

    void writeHeader(std::uint32_t magic, std::uint32_t version, std::string const& userHeader)
    {
        Stream& s = *_stream;
        _archive.setMode(ArchiveMode::Save);
        s.writeBinary(static_cast<unsigned int>(magic));
        _version = version;
        _archive.setVersion(version);
        s.writeBinary(static_cast<unsigned int>(version));
        s.writeBinary(static_cast<unsigned int>(20));
        std::uint64_t const seconds = detail::storeNowSeconds();
        _creationTime = detail::storeTimeFromSeconds(seconds);
        s.writeBinary(static_cast<unsigned long>(seconds));
        std::uint32_t const written = (_flags1 & ObjectStoreFlags::HASH_MASK)
                                          ? _flags1
                                          : (_flags1 | static_cast<std::uint32_t>(ObjectStoreFlags::FILE_NOT_CLOSED_FLAG));
        s.writeBinary(static_cast<unsigned int>(written));
        _serializer->setFlags(_flags1);
        s.writeBinary(static_cast<unsigned int>(0));
        _flags2 = 1;
        s.writeBinary(static_cast<unsigned int>(_flags2));
        s.writeBinary(static_cast<unsigned int>(0));
        _serializerPos = s.getPos();
        _serializer->serialize(_archive, _version);
        StreamPos const after = s.getPos();
        if (after != _serializerPos) {
            s.setPos(_serializerPos - 4);
            s.writeBinary(static_cast<unsigned int>(after - _serializerPos));
            s.setPos(after);
        }
        s.writeBinary(static_cast<unsigned int>(userHeader.size()));
        if (!userHeader.empty())
            s.write(userHeader.data(), userHeader.size());
        _dataStart = s.getPos();
    }

    void readHeader(std::uint32_t magic, std::uint32_t& version, std::string const& userHeader)
    {
        Stream& s = *_stream;
        std::string const path = _pathname.getPathnameString();
        _archive.setMode(ArchiveMode::Load);
        unsigned int word = 0;
        if (s.readBinary(word) != 4)
            refuse(fi18n("Could not read magic number"), baseName(), 2);
        if (word != magic) {
            std::string const text = fi18n("The file \"%1%\" has an invalid magic number.", path);
            logSignal(LogLevel::Failure, "ObjectStore", text);
            refuse(text, "ObjectStore", 5);
        }
        if (s.readBinary(word) != 4)
            refuse(fi18n("Could not read version number"), baseName(), 2);
        _version = word;
        version = word;
        _archive.setVersion(word);
        unsigned int headerLength = 0;
        if (s.readBinary(headerLength) != 4)
            refuse(fi18n("Could not read in file header length"), baseName(), 2);
        if (headerLength < 16 || headerLength > 256)
            refuse(fi18n("Invalid header length found in '%1%' (%2% != %3%)", path, headerLength, 20), baseName(), 2);
        unsigned long created = 0;
        if (s.readBinary(created) != 8)
            refuse(fi18n("Could not read in created date"), baseName(), 2);
        _creationTime = detail::storeTimeFromSeconds(created);
        std::uint32_t const requested = _flags1;
        if (s.readBinary(word) != 4)
            refuse(fi18n("Could not read 1st flags number"), baseName(), 2);
        _flags1 = word;
        if (_flags1 & ObjectStoreFlags::FILE_NOT_CLOSED_FLAG)
            logSignal(LogLevel::Warning, "ObjectStore", fi18n("The file '%1%' was not properly closed.", path));
        if (requested & ObjectStoreFlags::OPEN_READ_ONLY) {
            _flags1 |= ObjectStoreFlags::OPEN_READ_ONLY;
        } else {
            if (_writeCacheSize != 0) {
                s.setPos(20);
                s.writeBinary(static_cast<unsigned int>(word | ObjectStoreFlags::FILE_NOT_CLOSED_FLAG));
            }
            _flags1 &= ~static_cast<std::uint32_t>(ObjectStoreFlags::OPEN_READ_ONLY);
        }
        _serializer->setFlags(_flags1);
        if (s.readBinary(word) != 4)
            refuse(fi18n("Could not read standard object size"), baseName(), 2);
        _flags2 = 0;
        if (headerLength >= 20) {
            if (s.readBinary(word) != 4)
                refuse(fi18n("Could not read 2nd flags number"), baseName(), 2);
            _flags2 = word;
        }
        s.setPos(12 + headerLength);
        if (_flags2 & 1) {
            unsigned int serializerLength = 0;
            if (s.readBinary(serializerLength) != 4)
                refuse(fi18n("Could not read serializer header length in '%1%'", path), baseName(), 2);
            _serializerPos = s.getPos();
            if (serializerLength != 0) {
                try {
                    _serializer->serialize(_archive, _version);
                } catch (ObjectStoreVersionError const&) {
                    throw;
                } catch (ObjectStoreHeaderError const& e) {
                    ThrowException(ObjectStoreHeaderError(fi18n("Error found in %1%: %2%", path, e.message()), "", 0),
                                   __PRETTY_FUNCTION__, __LINE__);
                }
            }
            if (s.getPos() != _serializerPos + serializerLength)
                refuse(fi18n("Serializer size does not match what was read in for %1%", path), "Database", 2);
        }
        if (userHeader.empty()) {
            unsigned int userSize = 0;
            if (s.readBinary(userSize) != 4) {
                _readOnly = true;
                ThrowException(ObjectStoreError(fi18n("Could not read user header size"), baseName(), 2),
                               __PRETTY_FUNCTION__, __LINE__);
            }
            if (userSize != 0)
                refuse(fi18n("Unexpected user header of %1% bytes in '%2%'", userSize, path), baseName(), 2);
            _dataStart = s.getPos();
        }
    }

    void setupCompression()
    {
        if (!(_flags1 & ObjectStoreFlags::BLOCK_COMPRESS_MASK))
            return;
        auto block = std::make_shared<FileStreamBlockCompress>();
        block->setCompressor(makeBlockCodec(_flags1, _compressionLevel));
        if (_writeCacheSize == 0)
            _writeCacheSize = 524288;
        block->setBlockSize(_writeCacheSize);
        block->setNumberOfBlocks(_compressedBlockCount);
        block->open(_stream);
        block->setCompressionStart();
        _stream = block;
        _archive.setStream(_stream);
    }

    File _pathname;
    File _hashDir;
    StreamPtr _stream;
    FileStreamCache* _writeCache = nullptr;
    std::uint32_t _flags1 = 0;
    std::uint32_t _flags2 = 0;
    std::uint32_t _version = 0;
    std::uint16_t _compressedBlockCount = 8;
    Archive _archive;
    std::function<void()> _flushCallback;
    StreamPos _dataStart = 0;
    boost::posix_time::ptime _creationTime;
    bool _readOnly = true;
    ObjectStoreSerializerPtr _serializer;
    StreamPos _serializerPos = 0;
    int _compressionLevel = 0;
    std::uint32_t _writeCacheSize = 0;
    HugeBuffer _writeCacheBuffer;
    std::shared_ptr<StringStream> _runStage; // appendRun's gathered objects
    bool _ownerSerializer = false;             // set by setObjectStoreSerializer: appends go object by object
};

} // namespace zt
