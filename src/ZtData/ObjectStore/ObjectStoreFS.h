#pragma once

// A store of records that all serialise to the same length: a short fixed header, a small user
// header, then the records back to back, so that record n lies at a computed position and the
// count follows from the file size. Beside the file: a JSON manifest, optionally a hash record and,
// before the first trim, a recovery copy. A store takes no locks: one thread at a time.

#include "ZtCore/Exception.h"
#include "ZtCore/LogLevel.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/ObjectStore/ObjectStoreFileStreamCache.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"
#include "ZtStream/Archive.h"
#include "ZtStream/Compression/HugeBuffer.h"
#include "ZtStream/File.h"
#include "ZtStream/FileStream.h"
#include "ZtStream/StringStream.h"
#include "ZtUtils/Threads/TestSingleThreadEntry.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zt {

namespace detail {

// Records of the fixed-size store serialise either through serialize(archive) reading the
// archive's version or through serialize(archive, version).
template <class T>
void serializeFixedRecord(T& object, Archive& archive, unsigned int version)
{
    archive.setVersion(version);
    if constexpr (requires { object.serialize(archive, version); })
        object.serialize(archive, version);
    else
        object.serialize(archive);
}

} // namespace detail

template <class ObjectT, class ManifestT>
class ObjectStoreFS {
public:
    using Object = ObjectT;
    using Manifest = ManifestT;
    using Notify = std::function<void(unsigned int, ObjectT&)>;

    static constexpr std::uint32_t FILE_HEADER_LENGTH = 16;
    static constexpr std::uint32_t MAX_TOTAL = 0xFFFFFFFE;

    StoreLogSignal logSignal;

    explicit ObjectStoreFS(unsigned int flags = 0) : _flags(flags) { _manifest.setFlags(flags); }
    ObjectStoreFS(ObjectStoreFS const&) = delete;
    ObjectStoreFS& operator=(ObjectStoreFS const&) = delete;
    ~ObjectStoreFS()
    {
        try {
            close(0);
        } catch (std::exception const& e) {
            logSignal(LogLevel::Failure, MODULE, e.what());
        } catch (...) {
            logSignal(LogLevel::Failure, MODULE, "Unknown exception in destructor");
        }
    }

    void setFlags(unsigned int flags)
    {
        if (isOpen())
            ThrowException(ObjectStoreError(fi18n("Cannot change flags with an open object store"), MODULE, 4),
                           __PRETTY_FUNCTION__, __LINE__);
        _flags = flags;
        _manifest.setFlags(flags);
    }
    void setHashDir(File const& dir) { _hashDir = dir; }
    void setWriteCacheSize(unsigned int size) { _writeCacheSize = size; }
    void setFlushCallback(std::function<void()> callback) { _flushCallback = std::move(callback); }

    // True when an existing file was opened; false when a new one was created, or when nothing
    // was opened under OPEN_EXISTING_ONLY. The header record is read from or written to the file.
    template <class Header>
    bool open(File const& file, unsigned int magic, unsigned int& version, Header& header)
    {
        HugeBuffer none;
        return openWithHeader(file, magic, version, header, std::move(none), false);
    }
    template <class Header>
    bool open(File const& file, unsigned int magic, unsigned int& version, Header& header, HugeBuffer&& buffer)
    {
        return openWithHeader(file, magic, version, header, std::move(buffer), true);
    }

    bool openStore(File const& file, unsigned int magic, unsigned int& version, std::string const& userHeader)
    {
        HugeBuffer none;
        return openStoreImpl(file, magic, version, userHeader, std::move(none), false);
    }
    bool openStore(File const& file, unsigned int magic, unsigned int& version, std::string const& userHeader,
                   HugeBuffer&& buffer)
    {
        return openStoreImpl(file, magic, version, userHeader, std::move(buffer), true);
    }

    // Reads (true) or writes (false) the fixed header. Any failure closes the store without
    // writing anything back.
    void initStream(bool readExisting, unsigned int magic, unsigned int& version, std::string const& userHeader)
    {
        _dataStart = 0;
        _total = 0;
        _archive.setStream(_stream);
        try {
            if (readExisting)
                readHeader(magic, version, userHeader);
            else
                writeHeader(magic, version, userHeader);
        } catch (...) {
            _readOnly = true;
            close(0);
            throw;
        }
    }

    // Appends; returns the record's number within the file.
    unsigned int write(ObjectT const& object)
    {
        debug::TestSingleThreadEntry guard(_busy);
        requireStream("write");
        if (_total >= MAX_TOTAL)
            ThrowException(ObjectStoreError(fi18n("Object store %1% is full (%2% objects)", path(), _total), MODULE, 4),
                           __PRETTY_FUNCTION__, __LINE__);
        std::string const bytes = encode(object, _total);
        StreamPos const pos = _stream->getEndPos();
        _stream->setPos(pos);
        putRecord(bytes);
        _manifest.update(_total, object);
        return _total++;
    }

    // Writes record n in place, or appends when n is the count; the manifest is not touched.
    unsigned int write(unsigned int n, ObjectT const& object)
    {
        debug::TestSingleThreadEntry guard(_busy);
        requireStream("write");
        StreamPos const pos = _dataStart + static_cast<std::uint64_t>(n) * _objSize;
        StreamPos const end = _stream->getEndPos();
        if (pos > end || (_objSize == 0 && n != 0))
            ThrowException(ObjectStoreError(fi18n("ERROR: write(), object position %1% is outside the valid range of "
                                                  "objects in Object Store %2% (0-%3%)",
                                                  n, path(), _total),
                                            MODULE, 4),
                           __PRETTY_FUNCTION__, __LINE__);
        bool const appending = pos == end;
        if (appending && _total >= MAX_TOTAL)
            ThrowException(ObjectStoreError(fi18n("Object store %1% is full (%2% objects)", path(), _total), MODULE, 4),
                           __PRETTY_FUNCTION__, __LINE__);
        std::string const bytes = encode(object, n);
        _stream->setPos(pos);
        putRecord(bytes);
        if (appending)
            ++_total;
        return n;
    }

    // Reads up to count records from record `first` into out (assigning *out, then advancing it);
    // returns how many were read. A partial record at the end is never read.
    template <class OutputIterator>
    unsigned int read(unsigned int first, unsigned int count, Notify const& notify, OutputIterator& out)
    {
        debug::TestSingleThreadEntry guard(_busy);
        requireStream("read");
        if (_objSize == 0)
            return 0;
        StreamPos pos = _dataStart + static_cast<std::uint64_t>(first) * _objSize;
        StreamPos const end = _stream->getEndPos();
        if (pos >= end)
            return 0;
        _stream->setPos(pos);
        _archive.setStream(_stream);
        _archive.setMode(ArchiveMode::Load);
        unsigned int i = 0;
        for (; i < count && pos + _objSize <= end; ++i, pos += _objSize) {
            ObjectT object{};
            detail::serializeFixedRecord(object, _archive, _version);
            if (notify)
                notify(first + i, object);
            *out = object;
            ++out;
        }
        return i;
    }
    unsigned int read(unsigned int n, ObjectT& object)
    {
        ObjectT* out = &object;
        return read(n, 1, Notify(), out);
    }

    // Keeps records 0 to n-1; the caller closes or reopens the store afterwards.
    void trim(unsigned int n)
    {
        requireStream("trim");
        flush(0);
        recoveryCopy();
        StreamPos const pos = _dataStart + static_cast<std::uint64_t>(n) * _objSize;
        if (pos >= _stream->getEndPos())
            return;
        _stream->setPos(pos);
        _stream->truncate();
        removeManifestFile();
        _manifest.reset();
        if (_flags & ObjectStoreFlags::HASH_MASK) {
            _writeCache = nullptr;
            _readOnly = true;
            openHashStream(true);
        }
    }

    // Cuts the file after its last readable record and rebuilds the in-memory manifest. False
    // when the store could not be checked; a read-only store and an unreadable record version
    // are never cut.
    bool validateAndFix()
    {
        try {
            if (_readOnly)
                return false;
            resetPos();
            _manifest.reset();
            unsigned int count = 0;
            for (;;) {
                StreamPos const pos = _stream->getPos();
                ObjectT object{};
                try {
                    if (_stream->size() < pos + _objSize)
                        ThrowException(Exception("Invalid file length", MODULE, 1), __PRETTY_FUNCTION__, __LINE__);
                    if (read(count, object) == 0)
                        break;
                } catch (ObjectStoreVersionError const&) {
                    throw;
                } catch (std::exception const&) {
                    _stream->setPos(pos);
                    _stream->truncate();
                    removeManifestFile();
                    break;
                }
                _manifest.update(count, object);
                ++count;
                _stream->setPos(pos + _objSize);
            }
            _total = calcTotal();
            return true;
        } catch (std::exception const& e) {
            logSignal(LogLevel::Failure, MODULE, e.what());
            return false;
        }
    }

    void flush(unsigned int flags)
    {
        if (isOpen() && _writeCache)
            _stream->flush(flags);
    }

    void close(unsigned int flags)
    {
        flush(0);
        if (_stream) {
            if (_stream->isOpen() && !_readOnly) {
                File const manifest = getManifestPathname();
                if (!manifest.exists())
                    _manifest.write(manifest.getPathnameString(), _pathname.getName(),
                                    detail::storeSecondsFromTime(_creationTime), sizeOnDisk(false), 0);
                if (!(_flags & ObjectStoreFlags::HASH_MASK)) {
                    _flags &= ~static_cast<unsigned int>(ObjectStoreFlags::FILE_NOT_CLOSED_FLAG);
                    _stream->setPos(20);
                    _stream->writeBinary(static_cast<unsigned int>(_flags));
                }
            }
            StreamPtr stream = std::move(_stream);
            _stream.reset();
            _archive.setStream(nullptr);
            stream->close(flags);
            if (_writeCache)
                detail::takeCacheBuffer(_writeCache, _cacheBuffer);
        }
        _objSize = 0;
        _dataStart = 0;
        _total = 0;
        _writeCache = nullptr;
    }

    // Closes, then deletes the data file; the side files stay.
    void remove()
    {
        close(0);
        _pathname.remove(true);
    }

    // The record count from the file size. A writable store cuts a partial last record; a
    // read-only one leaves the file as it is and counts whole records only.
    unsigned int calcTotal()
    {
        if (_objSize == 0 || !_stream)
            return 0;
        std::uint64_t const size = _stream->size();
        if (size < _dataStart)
            ThrowException(ObjectStoreError(fi18n("Object store %1% is invalid, size is less than starting object offset",
                                                  path()),
                                            MODULE, 107),
                           __PRETTY_FUNCTION__, __LINE__);
        std::uint64_t const remainder = (size - _dataStart) % _objSize;
        std::uint64_t whole = size;
        if (remainder != 0) {
            if (_readOnly) {
                logSignal(LogLevel::Warning, MODULE,
                          fi18n("The object store %1% is not valid, the size %2% is not evenly divisible by the object "
                                "length %3%",
                                path(), size, _objSize));
            } else {
                logSignal(LogLevel::Warning, MODULE,
                          fi18n("The object store %1% is not valid, the size %2% is not evenly divisible by the object "
                                "length %3%, truncating to last good position",
                                path(), size, _objSize));
                _stream->setPos(size - remainder);
                _stream->truncate();
                whole = _stream->size();
                if ((whole - _dataStart) % _objSize != 0)
                    ThrowException(ObjectStoreError(fi18n("The object store %1% is not valid, the size %2% is not evenly "
                                                          "divisible by the object length %3%",
                                                          path(), whole, _objSize),
                                                    MODULE, 107),
                                   __PRETTY_FUNCTION__, __LINE__);
            }
        }
        std::uint64_t const count = (whole - _dataStart) / _objSize;
        if (count >= MAX_TOTAL)
            ThrowException(ObjectStoreError(fi18n("Object store %1% is full (%2% objects)", path(), count), MODULE, 4),
                           __PRETTY_FUNCTION__, __LINE__);
        return static_cast<unsigned int>(count);
    }

    void resetPos()
    {
        requireStream("resetPos");
        if (_stream->size() < _dataStart)
            ThrowException(ObjectStoreError(fi18n("Object store %1% is invalid, size is less than starting object offset",
                                                  path()),
                                            MODULE, 107),
                           __PRETTY_FUNCTION__, __LINE__);
        _stream->setPos(_dataStart);
    }

    // Copies the file once to its path followed by "recovery"; an existing copy is kept.
    void recoveryCopy()
    {
        if (_stream)
            detail::storeRecoveryCopy(*_stream, path());
    }

    // The hashing stream of the flags' hash kind: with reHash the digest of the current content is
    // written now; otherwise a new data file is created behind it. Null without a hash kind.
    StreamPtr openHashStream(bool reHash)
    {
        if (reHash) {
            if (!_stream)
                return nullptr;
            _stream->flush(0);
            return detail::openStoreHashStream(_flags, _pathname, _hashDir, _stream.get(), MODULE);
        }
        return detail::openStoreHashStream(_flags, _pathname, _hashDir, nullptr, MODULE);
    }

    void streamFlushed()
    {
        if (_flushCallback)
            _flushCallback();
    }

    unsigned int total() const { return _total; }
    unsigned int objectSize() const { return _objSize; }
    unsigned int getFlags() const { return _flags; }
    unsigned int getVersion() const { return _version; }
    StreamPos getDataStart() const { return _dataStart; }
    File const& getPathname() const { return _pathname; }
    ManifestT& getManifest() { return _manifest; }
    File getManifestPathname() const { return File(path() + ".manifest"); }
    boost::posix_time::ptime getCreationTime() const { return _creationTime; }
    bool isOpen() const { return _stream && _stream->isOpen(); }
    std::uint64_t size(bool = true) const
    {
        if (isOpen())
            return _stream->size();
        return _pathname.exists() ? _pathname.getSize() : 0;
    }
    std::uint64_t sizeOnDisk(bool = true) const
    {
        if (isOpen())
            return _stream->sizeOnDisk();
        return _pathname.exists() ? _pathname.getSizeOnDisk() : 0;
    }
    void retrieveWriteCacheBuffer(HugeBuffer& out) { out = std::move(_cacheBuffer); }

private:
    static constexpr char const* MODULE = "ObjectStoreFS";

    std::string path() const { return _pathname.getPathnameString(); }

    void requireStream(char const* operation) const
    {
        if (!_stream)
            ThrowException(ObjectStoreError(fi18n("ObjectStoreFS::%1%(): Stream is not open", operation), MODULE, 3),
                           __PRETTY_FUNCTION__, __LINE__);
    }

    [[noreturn]] void refuse(std::string const& text)
    {
        _readOnly = true;
        ThrowException(ObjectStoreHeaderError(text, MODULE, 2), __PRETTY_FUNCTION__, __LINE__);
    }

    // The record's stored bytes, checked against the file's record length before anything is
    // written, so that a failing or differently sized record leaves the file as it was.
    std::string encode(ObjectT const& object, unsigned int n)
    {
        auto scratch = std::make_shared<StringStream>();
        Archive archive(scratch, _version);
        archive.setMode(ArchiveMode::Save);
        detail::serializeFixedRecord(const_cast<ObjectT&>(object), archive, _version);
        std::string bytes = scratch->getBuffer();
        if (bytes.empty() || (_objSize != 0 && bytes.size() != _objSize))
            ThrowException(ObjectStoreError(fi18n("write() refused for object %1% in '%2%': stored length %3% differs "
                                                  "from %4%",
                                                  n, path(), bytes.size(), _objSize),
                                            MODULE, 115),
                           __PRETTY_FUNCTION__, __LINE__);
        return bytes;
    }

    // Writes at the current position; the first record of a file fixes the record length.
    void putRecord(std::string const& bytes)
    {
        _stream->write(bytes.data(), bytes.size());
        if (_objSize == 0) {
            _objSize = static_cast<std::uint32_t>(bytes.size());
            StreamPos const keep = _stream->getPos();
            _stream->setPos(24);
            _stream->writeBinary(static_cast<unsigned int>(_objSize));
            _stream->setPos(keep);
        }
    }

    // Sets the not-closed bit of an existing file opened for writing through a write cache.
    void markOpen()
    {
        if (!_markOpen || !_stream)
            return;
        _markOpen = false;
        StreamPos const keep = _stream->getPos();
        _stream->setPos(20);
        _stream->writeBinary(static_cast<unsigned int>(_storedFlags | ObjectStoreFlags::FILE_NOT_CLOSED_FLAG));
        _stream->setPos(keep);
    }

    void removeManifestFile()
    {
        File manifest = getManifestPathname();
        if (manifest.exists())
            manifest.remove(true);
    }

    template <class Header>
    bool openWithHeader(File const& file, unsigned int magic, unsigned int& version, Header& header,
                        HugeBuffer&& buffer, bool useBuffer)
    {
        auto scratch = std::make_shared<StringStream>();
        Archive archive(scratch, version);
        archive.setMode(ArchiveMode::Save);
        header.serialize(archive, version);
        std::string const userHeader = scratch->getBuffer();
        bool const existing = openStoreImpl(file, magic, version, userHeader, std::move(buffer), useBuffer);
        if (!_stream)
            return existing;
        try {
            if (existing) {
                unsigned int userSize = 0;
                if (_stream->readBinary(userSize) != 4)
                    refuse(fi18n("Could not read header size in '%1%'", _pathname.getBaseName()));
                // A user header of another length means another layout: the data start would be
                // wrong and the count would cut good records.
                if (userSize != userHeader.size())
                    refuse(fi18n("Unexpected user header of %1% bytes in '%2%'", userSize, path()));
                _archive.setStream(_stream);
                _archive.setMode(ArchiveMode::Load);
                _archive.setVersion(_version);
                header.serialize(_archive, _version);
                _dataStart = _stream->getPos();
            }
            _total = calcTotal();
            markOpen();
        } catch (...) {
            _readOnly = true;
            close(0);
            throw;
        }
        return existing;
    }

    bool openStoreImpl(File const& file, unsigned int magic, unsigned int& version, std::string const& userHeader,
                       HugeBuffer&& buffer, bool useBuffer)
    {
        _readOnly = true;
        close(0);
        _pathname = file;
        if (file.exists() && !(_flags & ObjectStoreFlags::OPEN_TRUNCATE)) {
            bool const readOnly = _flags & ObjectStoreFlags::OPEN_READ_ONLY;
            if (readOnly)
                openExisting<NativeFileBase::Read, NativeFileBase::Shared>(file);
            else
                openExisting<NativeFileBase::ReadWrite, NativeFileBase::Exclusive>(file);
            _readOnly = readOnly;
            _markOpen = false;
            initStream(true, magic, version, userHeader);
            if (userHeader.empty())
                markOpen();
            return true;
        }
        if (_flags & ObjectStoreFlags::OPEN_EXISTING_ONLY)
            return false;
        _readOnly = false;
        if (_flags & ObjectStoreFlags::HASH_MASK) {
            _stream = openHashStream(false);
        } else if (_writeCacheSize != 0) {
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

    template <NativeFileBase::Access A, NativeFileBase::Share S>
    void openExisting(File const& file)
    {
        if (_writeCacheSize != 0) {
            auto cache = std::make_shared<ObjectStoreFileStreamCache>(
                file, FlagValidator<A, NativeFileBase::OpenExisting, S>(), _writeCacheSize, [this] { streamFlushed(); });
            _writeCache = cache.get();
            _stream = cache;
        } else {
            _stream = std::make_shared<FileStream>(file, A, NativeFileBase::OpenExisting, S);
        }
    }

    void writeHeader(unsigned int magic, unsigned int& version, std::string const& userHeader)
    {
        Stream& s = *_stream;
        _version = version;
        s.writeBinary(static_cast<unsigned int>(magic));
        s.writeBinary(static_cast<unsigned int>(version));
        s.writeBinary(static_cast<unsigned int>(FILE_HEADER_LENGTH));
        std::uint64_t const seconds = detail::storeNowSeconds();
        _creationTime = detail::storeTimeFromSeconds(seconds);
        s.writeBinary(static_cast<unsigned long>(seconds));
        unsigned int const written = (_flags & ObjectStoreFlags::HASH_MASK)
                                         ? _flags
                                         : (_flags | static_cast<unsigned int>(ObjectStoreFlags::FILE_NOT_CLOSED_FLAG));
        s.writeBinary(written);
        s.writeBinary(static_cast<unsigned int>(_objSize));
        s.writeBinary(static_cast<unsigned int>(userHeader.size()));
        if (!userHeader.empty())
            s.write(userHeader.data(), userHeader.size());
        _dataStart = s.getPos();
    }

    void readHeader(unsigned int magic, unsigned int& version, std::string const& userHeader)
    {
        Stream& s = *_stream;
        std::string const base = _pathname.getBaseName();
        unsigned int word = 0;
        if (s.readBinary(word) != 4)
            refuse(fi18n("Could not read header size from '%1%'", base));
        if (word != magic) {
            _readOnly = true;
            ThrowException(ObjectStoreError(fi18n("The file \"%1%\" has an invalid magic number: %2% instead of %3%",
                                                  path(), word, magic),
                                            MODULE, 5),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        if (s.readBinary(word) != 4)
            refuse(fi18n("Could not read header size from '%1%'", base));
        _version = word;
        version = word;
        unsigned int headerLength = 0;
        if (s.readBinary(headerLength) != 4)
            refuse(fi18n("Could not read in file header length from '%1%'", base));
        if (headerLength < FILE_HEADER_LENGTH || headerLength > 256)
            refuse(fi18n("Invalid header length found in %1% (%2% != %3%)", path(), headerLength, FILE_HEADER_LENGTH));
        unsigned long created = 0;
        if (s.readBinary(created) != 8)
            refuse(fi18n("Could not read in created date for '%1%'", path()));
        _creationTime = detail::storeTimeFromSeconds(created);
        unsigned int const requested = _flags;
        if (s.readBinary(word) != 4)
            refuse(fi18n("Could not read flags field in '%1%'", path()));
        _flags = word;
        if (word & ObjectStoreFlags::FILE_NOT_CLOSED_FLAG)
            logSignal(LogLevel::Warning, MODULE, fi18n("The file %1% was not properly closed.", path()));
        if (requested & ObjectStoreFlags::OPEN_READ_ONLY) {
            _flags |= ObjectStoreFlags::OPEN_READ_ONLY;
        } else {
            // Marked open only once the whole header has been read: a refused file stays as it was.
            _markOpen = _writeCacheSize != 0;
            _storedFlags = word;
            _flags &= ~static_cast<unsigned int>(ObjectStoreFlags::OPEN_READ_ONLY);
        }
        _manifest.setFlags(_flags);
        unsigned int objSize = 0;
        if (s.readBinary(objSize) != 4)
            refuse(fi18n("Could not read object size in '%1%'", path()));
        _objSize = objSize;
        s.setPos(12 + headerLength);
        if (userHeader.empty()) {
            unsigned int headerSize = 0;
            if (s.readBinary(headerSize) != 4)
                refuse(fi18n("Could not read header size in '%1%'", base));
            if (headerSize != 0)
                refuse(fi18n("Unexpected user header of %1% bytes in '%2%'", headerSize, path()));
            _dataStart = s.getPos();
        }
    }

    File _pathname;
    StreamPtr _stream;
    FileStreamCache* _writeCache = nullptr;
    unsigned int _flags = 0;
    std::uint32_t _objSize = 0;
    StreamPos _dataStart = 0;
    unsigned int _version = 0;
    std::uint32_t _total = 0;
    Archive _archive;
    std::function<void()> _flushCallback;
    File _hashDir;
    boost::posix_time::ptime _creationTime;
    bool _readOnly = true;
    unsigned int _writeCacheSize = 0;
    ManifestT _manifest;
    HugeBuffer _cacheBuffer;
    bool _busy = false;
    bool _markOpen = false;
    unsigned int _storedFlags = 0;
};

} // namespace zt
