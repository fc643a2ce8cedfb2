#pragma once

// Summary of one session store file: its ids and the meta and first-packet id ranges its sessions
// point to.
// Fed by its store; written as a JSON side file (the store path followed by ".manifest").

#include "ZtData/Records/SessionData.h"
#include "ZtStream/File.h"

#include <cstdint>
#include <string>

namespace zt {

class SessionManifest {
public:
    SessionManifest() { reset(); }

    // The object at `index` in its file, whose id is the starting id plus the index.
    void update(unsigned int index, Session const& object);
    // The id of the file's first object; ids recorded before it was known are shifted once.
    void setStartingId(std::uint64_t id);
    void setFlags(std::uint32_t flags) { _flags = flags; }
    // Forgets the recorded objects, size and time; keeps file name, starting id and flags.
    void reset();
    // Writes the manifest file, unless nothing was recorded. File errors propagate.
    void write(File const& manifestFile, std::string const& filename, long fileTime, unsigned long size,
               unsigned long uncompressedSize);

    std::string const& getFilename() const { return _filename; }
    std::uint64_t getSize() const { return _size; }
    std::uint64_t getStartingId() const { return _startingId; }
    std::uint32_t getFlags() const { return _flags; }
    std::uint64_t getId1() const { return _id1; }
    std::uint64_t getId2() const { return _id2; }
    std::int64_t getFileTime() const { return _fileTime; }
    std::uint64_t getMetaId1() const { return _metaId1; }
    std::uint64_t getMetaId2() const { return _metaId2; }
    std::uint64_t getPacketId1() const { return _packetId1; }
    std::uint64_t getPacketId2() const { return _packetId2; }

private:
    std::string _filename;
    std::uint64_t _size = 0;
    std::uint64_t _startingId = 0;
    std::uint32_t _flags = 0;
    std::uint64_t _id1 = 0;
    std::uint64_t _id2 = 0;
    std::uint64_t _metaId1 = 0;
    std::uint64_t _metaId2 = 0;
    std::uint64_t _packetId1 = 0;
    std::uint64_t _packetId2 = 0;
    std::int64_t _fileTime = 0;
};

} // namespace zt
