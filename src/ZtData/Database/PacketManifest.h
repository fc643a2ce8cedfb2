#pragma once

// Summary of one packet store file: its ids and the time range of its packets.
// Fed by its store; written as a JSON side file (the store path followed by ".manifest").

#include "ZtData/Records/PacketData.h"
#include "ZtData/Database/ManifestFile.h"
#include "ZtStream/File.h"

#include <cstdint>
#include <string>

namespace zt {

class PacketManifest : public detail::ManifestCommon {
public:
    PacketManifest() { reset(); }

    // The object at `index` in its file, whose id is the starting id plus the index.
    void update(unsigned int index, PacketData const& object);
    // Forgets the recorded objects, size and time; keeps file name, starting id and flags.
    void reset();
    // Writes the manifest file, unless nothing was recorded. File errors propagate.
    void write(File const& manifestFile, std::string const& filename, long fileTime, unsigned long size,
               unsigned long uncompressedSize);

    std::int64_t getTime1() const { return _time1; }
    std::int64_t getTime2() const { return _time2; }

private:
    std::int64_t _time1 = 0;
    std::int64_t _time2 = 0;
};

} // namespace zt
