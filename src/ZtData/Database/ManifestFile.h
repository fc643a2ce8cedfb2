#pragma once

// The JSON side file that every packet, meta and session store file carries, and what the three
// manifest classes share: the file's name, size, time, flags and id range.

#include <algorithm>
#include <cstdint>
#include <string>

namespace zt {

class File;
class StringParams;

namespace detail {

// Adds "compression" and "uncompressedSize" for block-compressed stores, then writes the list as
// formatted JSON and a line feed to `manifestFile`, replacing it. File errors propagate.
void writeManifestFile(File const& manifestFile, StringParams& params, std::uint32_t flags, std::uint64_t size,
                       std::uint64_t uncompressedSize);

// Lowers `low` to v (or sets it when unset, 0) and raises `high` to v.
template <class T>
void widenRange(T& low, T& high, T v)
{
    if (low == 0 || v < low)
        low = v;
    if (v > high)
        high = v;
}

// The part of a manifest that every store kind records. Ids are the starting id plus the object's
// index in its file.
class ManifestCommon {
public:
    // The id of the file's first object; ids recorded before it was known are shifted once.
    void setStartingId(std::uint64_t id)
    {
        if (_startingId == 0 && _recorded) {
            _id1 += id;
            _id2 += id;
        }
        _startingId = id;
    }
    void setFlags(std::uint32_t flags) { _flags = flags; }

    std::string const& getFilename() const { return _filename; }
    std::uint64_t getSize() const { return _size; }
    std::uint64_t getStartingId() const { return _startingId; }
    std::uint32_t getFlags() const { return _flags; }
    std::uint64_t getId1() const { return _id1; }
    std::uint64_t getId2() const { return _id2; }
    std::int64_t getFileTime() const { return _fileTime; }

protected:
    // Until the starting id is known the range holds positions, where 0 (the file's first object)
    // is a real value, so whether anything was recorded is kept apart from the range.
    void recordIndex(unsigned int index)
    {
        std::uint64_t const id = _startingId + index;
        if (!_recorded) {
            _id1 = _id2 = id;
            _recorded = true;
            return;
        }
        _id1 = std::min(_id1, id);
        _id2 = std::max(_id2, id);
    }
    // Forgets the recorded ids, size and time; keeps file name, starting id and flags.
    void resetCommon()
    {
        _size = 0;
        _id1 = _id2 = 0;
        _recorded = false;
        _fileTime = 0;
    }
    // Adds "filename", "size", "fileTime", "id1" and "id2"; false (nothing added) when no object was recorded.
    bool beginWrite(StringParams& params, std::string const& filename, long fileTime, unsigned long size);
    void endWrite(File const& manifestFile, StringParams& params, unsigned long size, unsigned long uncompressedSize)
    {
        writeManifestFile(manifestFile, params, _flags, size, uncompressedSize);
    }

    std::string _filename;
    std::uint64_t _size = 0;
    std::uint64_t _startingId = 0;
    std::uint32_t _flags = 0;
    std::uint64_t _id1 = 0;
    std::uint64_t _id2 = 0;
    std::int64_t _fileTime = 0;
    bool _recorded = false;
};

} // namespace detail

} // namespace zt
