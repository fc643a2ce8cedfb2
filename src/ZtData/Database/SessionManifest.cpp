#include "ZtData/Database/SessionManifest.h"

#include "ZtCore/StringParams.h"
#include "ZtData/Database/ManifestFile.h"

#include <algorithm>

namespace zt {

void SessionManifest::update(unsigned int index, Session const& session)
{
    detail::widenRange(_id1, _id2, _startingId + index);
    _metaId1 = _metaId1 == 0 ? session.metaId1 : std::min(_metaId1, session.metaId1);
    _metaId2 = std::max(_metaId2, session.metaId2);
    if (_packetId1 == 0)
        _packetId1 = session.firstPacketId;
    else if (session.firstPacketId != 0)
        _packetId1 = std::min(_packetId1, session.firstPacketId);
    _packetId2 = std::max(_packetId2, session.firstPacketId);
}

void SessionManifest::setStartingId(std::uint64_t id)
{
    if (_startingId == 0 && _id1 != 0) {
        _id1 += id;
        _id2 += id;
    }
    _startingId = id;
}

void SessionManifest::reset()
{
    _size = 0;
    _id1 = _id2 = 0;
    _metaId1 = _metaId2 = 0;
    _packetId1 = _packetId2 = 0;
    _fileTime = 0;
}

void SessionManifest::write(File const& manifestFile, std::string const& filename, long fileTime, unsigned long size,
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
    params.add("metaId1", _metaId1);
    params.add("metaId2", _metaId2);
    params.add("packetId1", _packetId1);
    params.add("packetId2", _packetId2);
    detail::writeManifestFile(manifestFile, params, _flags, size, uncompressedSize);
}

} // namespace zt
