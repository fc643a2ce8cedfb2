#include "ZtData/Database/PacketManifest.h"

#include "ZtCore/StringParams.h"
#include "ZtData/Database/ManifestFile.h"

namespace zt {

void PacketManifest::update(unsigned int index, PacketData const& packet)
{
    detail::widenRange(_id1, _id2, _startingId + index);
    detail::widenRange<std::int64_t>(_time1, _time2, packet.getTime());
}

void PacketManifest::setStartingId(std::uint64_t id)
{
    if (_startingId == 0 && _id1 != 0) {
        _id1 += id;
        _id2 += id;
    }
    _startingId = id;
}

void PacketManifest::reset()
{
    _size = 0;
    _id1 = _id2 = 0;
    _time1 = _time2 = 0;
    _fileTime = 0;
}

void PacketManifest::write(File const& manifestFile, std::string const& filename, long fileTime, unsigned long size,
                           unsigned long uncompressedSize)
{
    if (_id1 == 0)
        return;
    _filename = filename;
    _size = size;
    _fileTime = fileTime;
    StringParams params;
    params.add("filename", _filename);
    params.add("size", _size);
    params.add("fileTime", _fileTime);
    params.add("id1", _id1);
    params.add("id2", _id2);
    params.add("time1", _time1);
    params.add("time2", _time2);
    detail::writeManifestFile(manifestFile, params, _flags, size, uncompressedSize);
}

} // namespace zt
