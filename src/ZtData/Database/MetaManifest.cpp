#include "ZtData/Database/MetaManifest.h"

#include "ZtCore/StringParams.h"
#include "ZtData/Database/ManifestFile.h"
#include "ZtData/Language/LanguageKey.h"

#include <algorithm>

namespace zt {

void MetaManifest::update(unsigned int index, Meta const& meta)
{
    std::uint64_t const s = meta.getSession();
    if (!_recorded)
        _session1 = s;
    else
        _session1 = std::min(_session1, s);
    _session2 = std::max(_session2, s);
    recordIndex(index);
    static ztuint128 const TIME_KEY = LanguageKey("time").getHandle();
    if (meta.getTypeHandle() == TIME_KEY) {
        std::int64_t v = 0;
        try {
            v = as<int64>(meta.getValue());
        } catch (std::exception const&) {
            return; // a "time" item whose value is not a number adds no time
        }
        detail::widenRange<std::int64_t>(_time1, _time2, v);
    }
}

void MetaManifest::reset()
{
    resetCommon();
    _session1 = _session2 = 0;
    _time1 = _time2 = 0;
}

void MetaManifest::write(File const& manifestFile, std::string const& filename, long fileTime, unsigned long size,
                           unsigned long uncompressedSize)
{
    StringParams params;
    if (!beginWrite(params, filename, fileTime, size))
        return;
    params.add("session1", _session1);
    params.add("session2", _session2);
    if (_time1 > 0) {
        params.add("time1", _time1);
        params.add("time2", _time2);
    }
    endWrite(manifestFile, params, size, uncompressedSize);
}

} // namespace zt
