#pragma once

// A store file with random access by object number: the store, its index side file (the store
// position of every fidelity-th object) and its manifest side file. The index is derived data:
// it is checked whenever an existing store is opened and rebuilt from the store when it is
// missing, damaged or out of step. One thread at a time.

#include "ZtCore/Exception.h"
#include "ZtCore/LogLevel.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/ObjectStore.h"
#include "ZtData/ObjectStore/ObjectStoreError.h"
#include "ZtData/ObjectStore/ObjectStoreFlags.h"
#include "ZtStream/Compression/FileStreamCache.h"
#include "ZtStream/Endian.h"
#include "ZtStream/FileStream.h"
#include "ZtStream/StringStream.h"
#include "ZtUtils/Threads/TestSingleThreadEntry.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>

namespace zt {

template <class Object>
class NullObjectStoreIndexHeader {
public:
    void objectRead(Object const&) {}
};

template <class ObjectStoreT, class ManifestT, class IndexHeaderT>
class ObjectStoreIndex {
public:
    using Object = typename ObjectStoreT::Object;
    static constexpr std::uint32_t INDEX_OFFSETS_32_BITS = 0x1;
    static constexpr std::uint32_t MAX_OBJECTS = 0xFFFFFFFE;

    StoreLogSignal logSignal;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Object;
        using difference_type = std::int64_t;
        using pointer = Object const*;
        using reference = Object;
        const_iterator(std::uint32_t pos, ObjectStoreIndex* owner) : _pos(pos), index(owner) {}
        Object operator*() const
        {
            ZT_ASSERT(index && _pos < index->total());
            Object object;
            if (index->read(_pos, object) == 0)
                ThrowException(LogicError("ObjectStoreIndex::const_iterator, attempt to reference non-existant object", "",
                                          0),
                               __PRETTY_FUNCTION__, __LINE__);
            return object;
        }
        const_iterator& operator++()
        {
            ZT_ASSERT(index && _pos < index->total());
            ++_pos;
            return *this;
        }
        const_iterator& operator+=(std::int32_t n)
        {
            _pos = static_cast<std::uint32_t>(static_cast<std::int64_t>(_pos) + n);
            return *this;
        }
        std::int64_t operator-(const_iterator const& other) const
        {
            return static_cast<std::int64_t>(_pos) - static_cast<std::int64_t>(other._pos);
        }
        bool operator==(const_iterator const& other) const { return _pos == other._pos && index == other.index; }

        std::uint32_t _pos;
        ObjectStoreIndex* index;
    };

    ObjectStoreIndex() : _store(0)
    {
        _store.setFlushCallback([this] { flushIndex(); });
        _storeConnection = _store.logSignal.connect(
            [this](LogLevel level, std::string const& module, std::string const& text) { storeLog(level, module, text); });
    }
    ObjectStoreIndex(ObjectStoreIndex const&) = delete;
    ObjectStoreIndex& operator=(ObjectStoreIndex const&) = delete;
    ~ObjectStoreIndex()
    {
        try {
            close(0);
        } catch (std::exception const& e) {
            logSignal(LogLevel::Failure, "ObjectStoreIndex", e.what());
        } catch (...) {
            logSignal(LogLevel::Failure, "ObjectStoreIndex", "Unknown exception in destructor");
        }
        _storeConnection.disconnect();
    }

    // Configuration, before open.
    void setFlags(std::uint32_t flags) { setStoreFlags(flags); }
    void setStoreFlags(std::uint32_t flags)
    {
        _store.setFlags(flags);
        _manifest.setFlags(flags);
    }
    void setIndexFlags(std::uint32_t flags)
    {
        _indexFlags = flags;
        setOffsetFromFlags();
    }
    void setIndexFidelity(std::uint16_t fidelity) { _fidelity = fidelity == 0 ? 1 : fidelity; }
    void setCompressionLevel(std::int32_t level) { _store.setCompressionLevel(level); }
    void setCompressedBlockCount(std::uint16_t count) { _store.setCompressedBlockCount(count); }
    void setHashDir(File const& dir) { _store.setHashDir(dir); }
    void setWriteCacheSize(std::uint32_t size) { _store.setWriteCacheSize(size); }
    template <class SerializerPtr>
    void setObjectStoreSerializer(SerializerPtr serializer)
    {
        _store.setObjectStoreSerializer(std::move(serializer));
    }
    auto getObjectStoreSerializer() const { return _store.getObjectStoreSerializer(); }

    template <class Header>
    bool open(File const& path, std::uint32_t magic, std::uint32_t& version, Header& header)
    {
        _indexFile = File(path.getPathnameString() + "index");
        bool const r = _store.open(path, magic, version, header);
        adoptStartingId(header);
        openIndex(r);
        return r;
    }
    template <class Header>
    bool open(File const& path, std::uint32_t magic, std::uint32_t& version, Header& header, HugeBuffer&& buffer)
    {
        _indexFile = File(path.getPathnameString() + "index");
        bool const r = _store.open(path, magic, version, header, std::move(buffer));
        adoptStartingId(header);
        openIndex(r);
        return r;
    }

    void close(std::uint32_t flags)
    {
        flush(0);
        if (_indexStream) {
            writeManifest(false);
            _indexStream->close(flags);
            _indexStream.reset();
        }
        _indexCache = nullptr;
        _store.close(flags);
        _prevOffset = 0;
    }

    void flush(std::uint32_t flags) { _store.flush(flags); }

    void remove()
    {
        close(0);
        try {
            _indexFile.remove(true);
        } catch (...) {
        }
        _store.remove();
    }

    bool validateAndFix()
    {
        generateIndex();
        return true;
    }

    void retrieveWriteCacheBuffer(HugeBuffer& out) { _store.retrieveWriteCacheBuffer(out); }

    bool isOpen() const { return _indexStream && _indexStream->isOpen(); }
    std::uint32_t total() const { return _total; }
    std::uint32_t getFlags() const { return _store.getFlags(); }
    std::uint32_t getStoreFlags() const { return _store.getFlags(); }
    std::uint32_t getIndexFlags() const { return _indexFlags; }
    std::uint16_t getIndexFidelity() const { return _fidelity; }
    boost::posix_time::ptime getCreationTime() const { return _store.getCreationTime(); }
    ManifestT& getManifest() { return _manifest; }
    File getManifestPathname() const { return File(_store.getPathname().getPathnameString() + ".manifest"); }
    File const& getIndexPathname() const { return _indexFile; }
    ObjectStoreT& getStore() { return _store; }
    std::uint64_t size(bool storeOnly) const { return _store.size() + (storeOnly ? 0 : indexSize()); }
    std::uint64_t sizeOnDisk(bool storeOnly) const { return _store.sizeOnDisk() + (storeOnly ? 0 : indexSizeOnDisk()); }
    std::uint64_t indexSize() const
    {
        if (_indexStream && _indexStream->isOpen())
            return _indexStream->size();
        return _indexFile.exists() ? _indexFile.getSize() : 0;
    }
    std::uint64_t indexSizeOnDisk() const
    {
        if (_indexStream && _indexStream->isOpen())
            return _indexStream->sizeOnDisk();
        return _indexFile.exists() ? _indexFile.getSizeOnDisk() : 0;
    }

    std::uint32_t read(std::uint32_t n, Object& object)
    {
        std::function<void(unsigned int, Object&)> none;
        Object* out = &object;
        return readInto(n, 1, none, [&out](Object& o) { std::swap(*out, o); });
    }

    template <class Iterator>
    std::uint32_t read(std::uint32_t n, std::uint32_t count, std::function<void(unsigned int, Object&)> callback,
                       Iterator& it)
    {
        return readInto(n, count, callback, [&it](Object& o) {
            *it = std::move(o);
            ++it;
        });
    }

    template <class Iterator>
    void cache(Iterator first, Iterator last)
    {
        if (first == last)
            return;
        std::vector<StreamPos> positions;
        for (; first != last; ++first)
            positions.push_back(getClosestPos(static_cast<std::uint32_t>(*first)));
        _store.cache(positions.begin(), positions.end());
    }

    template <class Iterator>
    std::uint32_t write(Iterator first, Iterator last)
    {
        if (!isOpen())
            ThrowException(ObjectStoreError(fi18n("ERROR: Cannot call write() on a closed ObjectStoreIndex '%1%'",
                                                  _indexFile.getBaseName()),
                                            "ObjectStoreIndex", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        debug::TestSingleThreadEntry guard(_busy);
        std::uint32_t const first0 = _total;
        // Stores without gathered appends (the pcapng store) write object by object.
        if constexpr (std::forward_iterator<Iterator> && std::is_lvalue_reference_v<decltype(*first)>
                      && requires { _store.gathersAppends(); }) {
            if (_store.gathersAppends() && static_cast<std::uint64_t>(std::distance(first, last)) <= MAX_OBJECTS - _total) {
                appendRun(first, last);
                return first0;
            }
        }
        for (; first != last; ++first)
            writeObject(*first);
        return first0;
    }

    std::uint32_t write(Object const& object)
    {
        if (!isOpen())
            ThrowException(ObjectStoreError("ERROR: Cannot call write() on a closed ObjectStoreIndex",
                                            _indexFile.getBaseName(), 3),
                           __PRETTY_FUNCTION__, __LINE__);
        debug::TestSingleThreadEntry guard(_busy);
        return writeObject(object);
    }

    // Rewrites object n in place; the new stored form must be exactly as long as the old one.
    std::uint32_t write(std::uint32_t n, Object const& object)
    {
        if (!isOpen())
            ThrowException(ObjectStoreError(fi18n("ERROR: Cannot call write() on a closed ObjectStoreIndex '%1%'",
                                                  _indexFile.getBaseName()),
                                            "ObjectStoreIndex", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        debug::TestSingleThreadEntry guard(_busy);
        // Measured (or refused by a store that cannot rewrite in place) before the file is touched.
        std::uint64_t const newLength = _store.rewriteLength(n, object);
        if (n >= _total || !setStorePos(n))
            ThrowException(ObjectStoreError(fi18n("writeObject(existing) failed for object %1% in '%2%'", n,
                                                  _indexFile.getPathnameString()),
                                            "ObjectStoreIndex", 115),
                           __PRETTY_FUNCTION__, __LINE__);
        StreamPos const at = _store.getPos();
        _store.skipObject();
        StreamPos const oldEnd = _store.getPos();
        if (newLength != oldEnd - at)
            ThrowException(ObjectStoreError(fi18n("writeObject(existing) refused for object %1% in '%2%': stored length "
                                                  "%3% differs from %4%",
                                                  n, _indexFile.getPathnameString(), newLength, oldEnd - at),
                                            "ObjectStoreIndex", 115),
                           __PRETTY_FUNCTION__, __LINE__);
        _store.setPos(at);
        _store.write(object);
        return n;
    }

    void trim(std::uint32_t n)
    {
        recoveryCopy();
        if (n == 0) {
            removeKeepingRecoveryCopy();
            return;
        }
        std::uint32_t const r = n % _fidelity;
        std::uint64_t cut = calcPos(n);
        if (!setStorePos(n))
            ThrowException(ObjectStoreError(fi18n("Trim failed for object %1% in '%2%'", n, _indexFile.getPathnameString()),
                                            "ObjectStoreIndex", 115),
                           __PRETTY_FUNCTION__, __LINE__);
        _store.trim();
        if (r != 0)
            cut += _offsetSize;
        if (cut < _indexStream->size()) {
            _indexStream->setPos(cut);
            _indexStream->truncate();
        }
        File manifest = getManifestPathname();
        if (manifest.exists()) {
            manifest.remove(true);
            _manifest.reset();
        }
        if (!_store.isOpen())
            close(0);
    }

    void recoveryCopy()
    {
        if (!_indexStream)
            ThrowException(ObjectStoreError("ObjectStoreIndex is not open", "ObjectStoreIndex", 0), __PRETTY_FUNCTION__,
                           __LINE__);
        if (readOnly())
            return;
        detail::storeRecoveryCopy(*_indexStream, _indexFile.getPathnameString());
    }

    void storeLog(LogLevel level, std::string const& module, std::string const& text) { logSignal(level, module, text); }
    void flushIndex()
    {
        if (_indexCache)
            _indexCache->flush(0);
    }

    // Index file offset of the entry covering object n.
    std::uint64_t calcPos(std::uint32_t n) const { return _headerEnd + std::uint64_t(n / _fidelity) * _offsetSize; }

    std::uint64_t getClosestPos(std::uint32_t n)
    {
        std::uint64_t const pos = calcPos(n);
        if (!_indexStream || pos >= _indexStream->size())
            return 0;
        _indexStream->setPos(pos);
        return readStorePos();
    }

    bool setStorePos(std::uint32_t n)
    {
        std::uint64_t const pos = calcPos(n);
        if (!_indexStream || pos >= _indexStream->size())
            return false;
        _indexStream->setPos(pos);
        std::uint64_t const storePos = readStorePos();
        if (storePos == 0)
            return false;
        _store.setPos(storePos);
        for (std::uint32_t i = 0; i < n % _fidelity; ++i)
            if (_store.skipObject() == 0)
                return false;
        return true;
    }

private:
    // Deletes index and store like remove(), after a copy of the closed store file is kept at
    // path + "recovery" (unless one exists); without that copy nothing is deleted.
    void removeKeepingRecoveryCopy()
    {
        File const path = _store.getPathname();
        close(0);
        if (!detail::storeFileRecoveryCopy(path))
            ThrowException(ObjectStoreError(fi18n("Trim failed for object %1% in '%2%'", 0, _indexFile.getPathnameString()),
                                            "ObjectStoreIndex", 115),
                           __PRETTY_FUNCTION__, __LINE__);
        remove();
    }

    // The file's first id, from its header, before any rebuild feeds the manifest: the ids that a
    // rebuild records, and the manifest file it writes, then cover every object from the first.
    template <class Header>
    void adoptStartingId(Header const& header)
    {
        if constexpr (requires { header.startingId; }) {
            if (header.startingId != 0)
                _manifest.setStartingId(header.startingId);
        }
    }

    bool readOnly() const { return (_store.getFlags() & ObjectStoreFlags::OPEN_READ_ONLY) != 0; }
    std::string baseName() const { return _indexFile.getBaseName(); }

    void setOffsetFromFlags() { _offsetSize = (_indexFlags & INDEX_OFFSETS_32_BITS) ? 4 : 8; }

    template <class Sink>
    std::uint32_t readInto(std::uint32_t n, std::uint32_t count, std::function<void(unsigned int, Object&)> const& callback,
                           Sink sink)
    {
        debug::TestSingleThreadEntry guard(_busy);
        if (!isOpen())
            ThrowException(ObjectStoreError(fi18n("ERROR: Cannot call read() on a closed ObjectStoreIndex '%1%'",
                                                  _indexFile.getBaseName()),
                                            "ObjectStoreIndex", 3),
                           __PRETTY_FUNCTION__, __LINE__);
        if (n >= _total || !setStorePos(n))
            return 0;
        std::uint32_t i = 0;
        while (i < count && n + i < _total) {
            Object object;
            if (!_store.read(object))
                break;
            if (callback)
                callback(n + i, object);
            ++i;
            sink(object);
        }
        return i;
    }

    std::uint32_t writeObject(Object const& object)
    {
        if (_total >= MAX_OBJECTS)
            ThrowException(ObjectStoreError(fi18n("Object store '%1%' is full at %2% objects",
                                                  _indexFile.getPathnameString(), _total),
                                            "ObjectStoreIndex", 4),
                           __PRETTY_FUNCTION__, __LINE__);
        _store.setPos(_store.getEndPos());
        StreamPos const p = _store.write(object);
        placeObject(p, object, nullptr);
        return _total - 1;
    }

    // Appends through the store's gathered run: per slice one write of the objects and one of their
    // index entries.
    template <class Iterator>
    void appendRun(Iterator first, Iterator last)
    {
        std::string entries;
        StreamPos rebuiltEnd = 0; // objects below it were counted by a rebuilt index
        _store.appendRun(first, last, [&](auto const& slice) {
            for (auto const& [p, object] : slice)
                if (p >= rebuiltEnd && !placeObject(p, *object, &entries))
                    rebuiltEnd = _store.getEndPos();
            writeEntries(entries);
        });
    }

    // Records the object stored at p: its index entry (one per _fidelity objects) and its manifest
    // entry. With entries given, the entry is gathered there for one write later. False when the
    // entry did not fit and the index was rebuilt from the store instead (the object is counted).
    bool placeObject(StreamPos p, Object const& object, std::string* entries)
    {
        _prevOffset = p;
        if (_total % _fidelity == 0) {
            if (entries != nullptr && (_offsetSize == 8 || p <= 0xFFFFFFFEull)) {
                char bytes[8];
                if (_offsetSize == 8)
                    serialize(bytes, static_cast<unsigned long>(p));
                else
                    serialize(bytes, static_cast<unsigned int>(p));
                entries->append(bytes, _offsetSize);
            } else {
                if (entries != nullptr)
                    writeEntries(*entries);
                _indexStream->setPos(_indexStream->size());
                if (!writeStorePos(p))
                    return false;
            }
        }
        _manifest.update(_total, object);
        ++_total;
        return true;
    }

    void writeEntries(std::string& entries)
    {
        if (entries.empty())
            return;
        _indexStream->setPos(_indexStream->size());
        _indexStream->write(entries.data(), entries.size());
        entries.clear();
    }

    std::uint64_t readStorePos()
    {
        if (_offsetSize == 4) {
            unsigned int v = 0;
            if (_indexStream->readBinary(v) == 4)
                return v;
        } else {
            unsigned long v = 0;
            if (_indexStream->readBinary(v) == 8)
                return v;
        }
        ThrowException(ObjectStoreError(fi18n("Unexpected EOF encountered in stream reading object position at %1% from "
                                              "index file %2%",
                                              _indexStream->getPos(), _indexFile.getPathnameString()),
                                        baseName(), 2),
                       __PRETTY_FUNCTION__, __LINE__);
    }

    // False when the entry did not fit and the index was rebuilt around the new object instead.
    bool writeStorePos(std::uint64_t position)
    {
        if (_offsetSize == 8) {
            _indexStream->writeBinary(static_cast<unsigned long>(position));
            return true;
        }
        if (position <= 0xFFFFFFFEull) {
            _indexStream->writeBinary(static_cast<unsigned int>(position));
            return true;
        }
        logSignal(LogLevel::Warning, "ObjectStoreIndex",
                  fi18n("Index %1% was set to 32 bit, but store is larger than 4 GBs, switching to 64 bit offsets",
                        _indexFile.getPathnameString()));
        _indexFlags &= ~INDEX_OFFSETS_32_BITS;
        generateIndex();
        return false;
    }

    void openIndexStream(bool create)
    {
        _indexStream.reset();
        _indexCache = nullptr;
        if (readOnly() && create) {
            // A read-only open never writes: a rebuilt index lives in memory only.
            _indexStream = std::make_shared<StringStream>();
            return;
        }
        if (readOnly()) {
            _indexStream = std::make_shared<FileStream>(_indexFile, NativeFileBase::Read, NativeFileBase::OpenExisting,
                                                        NativeFileBase::Shared);
            return;
        }
        auto const creation = create ? NativeFileBase::CreateAlways : NativeFileBase::OpenExisting;
        if (_store.getWriteCacheSize() != 0) {
            auto cache = std::make_shared<FileStreamCache>(_indexFile, NativeFileBase::ReadWrite, creation,
                                                           NativeFileBase::Shared, 16384);
            _indexCache = cache.get();
            _indexStream = cache;
        } else {
            _indexStream = std::make_shared<FileStream>(_indexFile, NativeFileBase::ReadWrite, creation,
                                                        NativeFileBase::Shared);
        }
    }

    void openHeader()
    {
        openIndexStream(false);
        Stream& s = *_indexStream;
        std::string const path = _indexFile.getPathnameString();
        auto unreadable = [&] {
            ThrowException(IoError(fi18n("Unable to read header for %1%", path), baseName(), 2), __PRETTY_FUNCTION__,
                           __LINE__);
        };
        unsigned int first = 0;
        if (s.readBinary(first) != 4)
            unreadable();
        if (first == 0 || first == 38) {
            s.setPos(0);
            _headerBegin = 4;
            _indexFlags = 0;
            setOffsetFromFlags();
            _fidelity = 1;
        } else {
            std::uint32_t const length = first;
            _headerBegin = std::uint64_t(length) + 8;
            if (length <= 3)
                ThrowException(ObjectStoreError(fi18n("Invalid index header length of %1%", length), baseName(), 2),
                               __PRETTY_FUNCTION__, __LINE__);
            unsigned int flags = 0;
            if (s.readBinary(flags) != 4)
                unreadable();
            _indexFlags = flags;
            setOffsetFromFlags();
            _fidelity = 1;
            if (length > 5) {
                unsigned short fidelity = 0;
                if (s.readBinary(fidelity) != 2)
                    unreadable();
                _fidelity = fidelity == 0 ? 1 : fidelity;
            }
            s.setPos(std::uint64_t(length) + 4);
        }
        unsigned int headerLength = 0;
        if (s.readBinary(headerLength) != 4)
            ThrowException(ObjectStoreError(fi18n("Could not read index header length"), baseName(), 2), __PRETTY_FUNCTION__,
                           __LINE__);
        _headerEnd = _headerBegin;
        if (headerLength > 0) {
            _headerEnd = _headerBegin + headerLength;
            s.setPos(_headerEnd);
            logSignal(LogLevel::Debug, "ObjectStoreIndex",
                      fi18n("Stored header length is %1% for %2%, but header class not provided for index", headerLength,
                            baseName()));
        }
    }

    void logStoreError(Exception const& e)
    {
        logSignal(LogLevel::Failure, e.module(), e.message());
        logSignal(LogLevel::Warning, "ObjectStoreIndex", "Invalid object in file, rebuilding and truncating files");
    }

    void openIndex(bool existing)
    {
        _prevOffset = 0;
        _indexCache = nullptr;
        if (_store.getFlags() & ObjectStoreFlags::BLOCK_COMPRESS_MASK)
            _indexFlags &= ~INDEX_OFFSETS_32_BITS;
        setOffsetFromFlags();
        if (!_store.isOpen()) {
            // Nothing was opened (OPEN_EXISTING_ONLY over a missing file).
            _indexStream.reset();
            _total = 0;
            return;
        }
        if (!existing || !_indexFile.exists()) {
            generateIndex();
            return;
        }
        std::string reasons;
        bool valid = true;
        try {
            openHeader();
        } catch (std::exception const& e) {
            logSignal(LogLevel::Warning, "ObjectStoreIndex", e.what());
            valid = false;
        }
        std::uint64_t const end = _indexStream ? _indexStream->size() : 0;
        std::string const path = _indexFile.getPathnameString();
        if (valid) {
            std::uint64_t const entries = end >= _headerEnd ? (end - _headerEnd) / _offsetSize : 0;
            auto const tooMany = [&] {
                reasons += fi18n("Invalid index %1%.  Its %2% entries at fidelity %3% count more objects than a store "
                                 "holds.  Regenerating index...",
                                 path, entries, _fidelity);
                valid = false;
            };
            // A count past the store's limit would wrap the 32-bit total.
            if (entries > 0 && (entries - 1) * _fidelity >= MAX_OBJECTS) {
                tooMany();
            } else if (_fidelity == 1) {
                _total = static_cast<std::uint32_t>(entries);
            } else if (entries == 0) {
                _total = 0;
            } else {
                _total = static_cast<std::uint32_t>((entries - 1) * _fidelity);
                try {
                    _indexStream->setPos(_headerEnd + (entries - 1) * _offsetSize);
                    _store.setPos(readStorePos());
                    std::uint32_t i = 0;
                    Object object;
                    while (_store.read(object)) {
                        if (_total >= MAX_OBJECTS) {
                            tooMany();
                            break;
                        }
                        ++_total;
                        if (++i > _fidelity) {
                            logSignal(LogLevel::Warning, "ObjectStoreIndex",
                                      fi18n("Invalid index file, missing entries for saved fidelity %1% and total count "
                                            "of %2%, rebuilding",
                                            _fidelity, _total));
                            valid = false;
                            break;
                        }
                    }
                } catch (Exception const& e) {
                    logStoreError(e);
                    valid = false;
                } catch (...) {
                    valid = false;
                }
            }
        }
        if (_indexStream && end >= _headerEnd && (end - _headerEnd) % _offsetSize != 0) {
            reasons += fi18n("Invalid index %1%.  File offsets stored in file are not evenly divisible by %2%.  "
                             "Regenerating index...",
                             path, _offsetSize);
            valid = false;
        } else if (valid && _total > 0) {
            try {
                _indexStream->setPos(end - _offsetSize);
                std::uint64_t const last = readStorePos();
                std::uint64_t const storeEnd = _store.getEndPos();
                if (last >= storeEnd) {
                    reasons += fi18n("Invalid index %1%.  Last object position %2% exceeds store size %3%.  "
                                     "Regenerating index...",
                                     path, last, storeEnd);
                    valid = false;
                } else if (last < _store.getDataStart()) {
                    reasons += fi18n("Invalid index %1%.  Last object position of %2% is invalid.  Regenerating index...",
                                     path, last);
                    valid = false;
                } else if (_fidelity == 1) {
                    _store.setPos(last);
                    Object object;
                    if (!_store.read(object)) {
                        valid = false;
                    } else if (_store.getPos() != storeEnd) {
                        reasons += fi18n("Invalid index %1%.  Last object position %2% does not equal size of "
                                         "ObjectStore (%2% != %3%).  Regenerating index...",
                                         path, _store.getPos(), storeEnd);
                        valid = false;
                    }
                }
            } catch (ObjectStoreError const& e) {
                logStoreError(e);
                reasons = e.message();
                valid = false;
            } catch (Exception const& e) {
                logStoreError(e);
                valid = false;
            } catch (...) {
                valid = false;
            }
        } else if (valid) {
            // No entries claims an empty store; a store that still yields an object proves the index
            // wrong, and the open must not report its objects as gone.
            try {
                _store.resetPos();
                Object object;
                if (_store.read(object)) {
                    reasons += fi18n("Invalid index %1%.  The index has no entries, but the store holds objects.  "
                                     "Regenerating index...",
                                     path);
                    valid = false;
                }
            } catch (Exception const& e) {
                logStoreError(e);
                valid = false;
            } catch (...) {
                valid = false;
            }
        }
        if (!valid) {
            recoveryCopy();
            if (!reasons.empty())
                logSignal(LogLevel::Warning, "ObjectStoreIndex", reasons);
            _indexStream->close(0);
            _indexStream.reset();
            generateIndex();
        }
    }

    void generateIndex()
    {
        bool const ro = readOnly();
        for (int pass = 0; pass < 4; ++pass) {
            _total = 0;
            _store.resetPos();
            if (_store.size() > 0xFFFFFFFEull || (_store.getFlags() & ObjectStoreFlags::BLOCK_COMPRESS_MASK))
                _indexFlags &= ~INDEX_OFFSETS_32_BITS;
            setOffsetFromFlags();
            if (_indexStream)
                _indexStream->close(0);
            openIndexStream(true);
            Stream& s = *_indexStream;
            s.writeBinary(static_cast<unsigned int>(6));
            s.writeBinary(static_cast<unsigned int>(_indexFlags));
            s.writeBinary(static_cast<unsigned short>(_fidelity));
            s.writeBinary(static_cast<unsigned int>(0));
            _headerEnd = s.getPos();
            _headerBegin = 14;
            StreamPos lastGood = _store.getPos();
            std::uint32_t count = 0;
            auto const started = std::chrono::steady_clock::now();
            auto deadline = std::chrono::milliseconds(60000);
            if (!ro) {
                try {
                    File manifest = getManifestPathname();
                    if (manifest.exists())
                        manifest.remove(true);
                } catch (...) {
                }
            }
            _manifest.reset();
            bool truncated = false;
            for (;;) {
                Object object;
                try {
                    if (!_store.read(object))
                        break;
                } catch (Exception const& e) {
                    logSignal(LogLevel::Failure, e.module(), e.message());
                    if (ro)
                        break;
                    logSignal(LogLevel::Warning, "ObjectStore",
                              fi18n("There was an error reading the object at position %1%, truncating at last good "
                                    "position",
                                    lastGood));
                    _store.setPos(lastGood);
                    _store.trim();
                    truncated = true;
                    break;
                }
                auto const elapsed = std::chrono::steady_clock::now() - started;
                if (elapsed > deadline) {
                    std::uint64_t const endPos = _store.getEndPos();
                    logSignal(LogLevel::Info, "ObjectStore",
                              fi18n("Rebuilding %1%, %2%%% complete", _indexFile.getName(),
                                    static_cast<unsigned int>(endPos ? _store.getPos() * 100 / endPos : 0)));
                    deadline = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) + std::chrono::milliseconds(60000);
                }
                if (_total % _fidelity == 0) {
                    s.setPos(s.size());
                    if (_offsetSize == 4)
                        s.writeBinary(static_cast<unsigned int>(lastGood));
                    else
                        s.writeBinary(static_cast<unsigned long>(lastGood));
                    ++count;
                }
                _manifest.update(_total, object);
                ++_total;
                lastGood = _store.getPos();
            }
            if (truncated)
                continue;
            writeManifest(true);
            if (count > 0)
                logSignal(LogLevel::Debug, _indexFile.getName(), fi18n("Wrote out %1% offsets", count));
            break;
        }
    }

    void writeManifest(bool force)
    {
        if (!_store.isOpen() || readOnly())
            return;
        File manifest = getManifestPathname();
        if (!force && manifest.exists())
            return;
        std::uint64_t const indexDisk = indexSizeOnDisk();
        _manifest.write(manifest.getPathnameString(), _store.getPathname().getName(),
                        detail::storeSecondsFromTime(_store.getCreationTime()), sizeOnDisk(false),
                        _store.getUncompressedSize() + indexDisk);
    }

    ObjectStoreT _store;
    File _indexFile;
    StreamPtr _indexStream;
    FileStreamCache* _indexCache = nullptr;
    std::shared_ptr<IndexHeaderT> _indexHeader;
    std::uint64_t _headerBegin = 0;
    std::uint64_t _headerEnd = 0;
    std::uint32_t _total = 0;
    std::uint32_t _indexFlags = 0;
    std::uint32_t _offsetSize = 8;
    std::uint16_t _fidelity = 1;
    ManifestT _manifest;
    bool _busy = false;
    std::uint64_t _prevOffset = 0;
    boost::signals2::connection _storeConnection;
};

} // namespace zt
