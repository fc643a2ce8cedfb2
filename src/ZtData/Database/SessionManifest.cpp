#include "ZtData/Database/SessionManifest.h"

#include "ZtCore/StringParams.h"
#include "ZtData/Database/ManifestFile.h"

#include <algorithm>

namespace zt {

void SessionManifest::update(unsigned int index, Session const& session)
{
    recordIndex(index);
    _metaId1 = _metaId1 == 0 ? session.metaId1 : std::min(_metaId1, session.metaId1);
    _metaId2 = std::max(_metaId2, session.metaId2);
    if (_packetId1 == 0)
        _packetId1 = session.firstPacketId;
    else if (session.firstPacketId != 0)
        _packetId1 = std::min(_packetId1, session.firstPacketId);
    _packetId2 = std::max(_packetId2, session.firstPacketId);
}

void SessionManifest::reset()
{
    resetCommon();
    _metaId1 = _metaId2 = 0;
    _packetId1 = _packetId2 = 0;
}

void SessionManifest::write(File const& manifestFile, std::string const& filename, long fileTime, unsigned long size,
                           unsigned long uncompressedSize)
{
    StringParams params;
    if (!beginWrite(params, filename, fileTime, size))
        return;
    params.add("metaId1", _metaId1);
    params.add("metaId2", _metaId2);
    params.add("packetId1", _packetId1);
    params.add("packetId2", _packetId2);
    endWrite(manifestFile, params, size, uncompressedSize);
}

} // namespace zt
