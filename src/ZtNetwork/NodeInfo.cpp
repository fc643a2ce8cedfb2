#include "ZtNetwork/NodeInfo.h"

#include "ZtStream/Archive.h"

namespace zt::net {

std::string NodeInfo::nameFromPath(std::string const& path)
{
    auto const slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return std::string();
    return path.substr(slash + 1);
}

template <class Archive>
void NodeInfo::serialize(Archive& archive, unsigned int)
{
    archive & handle & parentHandle & nodeType & display & path & value;
    if (!(nodeType & HasRange)) {
        low.clear();
        high.clear();
    } else {
        archive & low & high;
    }
    if (!archive.isSaving())
        name = nameFromPath(path);
}

template void NodeInfo::serialize(InputArchive&, unsigned int);
template void NodeInfo::serialize(OutputArchive&, unsigned int);

} // namespace zt::net
