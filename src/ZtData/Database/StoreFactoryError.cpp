#include "ZtData/Database/StoreFactoryError.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/File.h"

namespace zt::detail {

void throwNewStoreExists(File const& path)
{
    ThrowException(LogicError(fi18n("ERROR: New object store exists when it shouldn't - %1%", path.getPathnameString()),
                              "", 0),
                   __PRETTY_FUNCTION__, __LINE__);
}

} // namespace zt::detail
