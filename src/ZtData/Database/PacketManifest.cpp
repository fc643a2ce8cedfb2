#include "ZtData/Database/PacketManifest.h"

#include "ZtCore/StringParams.h"
#include "ZtData/Database/ManifestFile.h"

namespace zt {

void PacketManifest::update(unsigned int index, PacketData const& packet)
{
    recordIndex(index);
    detail::widenRange<std::int64_t>(_time1, _time2, packet.getTime());
}

void PacketManifest::reset()
{
    resetCommon();
    _time1 = _time2 = 0;
}

void PacketManifest::write(File const& manifestFile, std::string const& filename, long fileTime, unsigned long size,
                           unsigned long uncompressedSize)
{
    StringParams params;
    if (!beginWrite(params, filename, fileTime, size))
        return;
    params.add("time1", _time1);
    params.add("time2", _time2);
    endWrite(manifestFile, params, size, uncompressedSize);
}

} // namespace zt
