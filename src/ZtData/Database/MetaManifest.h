#pragma once

// Summary of one meta store file: its ids, the sessions its meta belong to and the range of its
// "time" values.
// Fed by its store; written as a JSON side file (the store path followed by ".manifest").

#include "ZtData/Records/Meta.h"
#include "ZtData/Database/ManifestFile.h"
#include "ZtStream/File.h"

#include <cstdint>
#include <string>

namespace zt {

class MetaManifest : public detail::ManifestCommon {
public:
    MetaManifest() { reset(); }

    // The object at `index` in its file, whose id is the starting id plus the index.
    void update(unsigned int index, Meta const& object);
    // Forgets the recorded objects, size and time; keeps file name, starting id and flags.
    void reset();
    // Writes the manifest file, unless nothing was recorded. File errors propagate.
    void write(File const& manifestFile, std::string const& filename, long fileTime, unsigned long size,
               unsigned long uncompressedSize);

    std::uint64_t getSession1() const { return _session1; }
    std::uint64_t getSession2() const { return _session2; }
    std::int64_t getTime1() const { return _time1; }
    std::int64_t getTime2() const { return _time2; }

private:
    std::uint64_t _session1 = 0;
    std::uint64_t _session2 = 0;
    std::int64_t _time1 = 0;
    std::int64_t _time2 = 0;
};

} // namespace zt
