#pragma once

// Summary of one session store file: its ids and the meta and first-packet id ranges its sessions
// point to.
// Fed by its store; written as a JSON side file (the store path followed by ".manifest").

#include "ZtData/Records/SessionData.h"
#include "ZtData/Database/ManifestFile.h"
#include "ZtStream/File.h"

#include <cstdint>
#include <string>

namespace zt {

class SessionManifest : public detail::ManifestCommon {
public:
    SessionManifest() { reset(); }

    // The object at `index` in its file, whose id is the starting id plus the index.
    void update(unsigned int index, Session const& object);
    // Forgets the recorded objects, size and time; keeps file name, starting id and flags.
    void reset();
    // Writes the manifest file, unless nothing was recorded. File errors propagate.
    void write(File const& manifestFile, std::string const& filename, long fileTime, unsigned long size,
               unsigned long uncompressedSize);

    std::uint64_t getMetaId1() const { return _metaId1; }
    std::uint64_t getMetaId2() const { return _metaId2; }
    std::uint64_t getPacketId1() const { return _packetId1; }
    std::uint64_t getPacketId2() const { return _packetId2; }

private:
    std::uint64_t _metaId1 = 0;
    std::uint64_t _metaId2 = 0;
    std::uint64_t _packetId1 = 0;
    std::uint64_t _packetId2 = 0;
};

} // namespace zt
