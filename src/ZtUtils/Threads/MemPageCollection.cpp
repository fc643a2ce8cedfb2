#include "ZtUtils/Threads/MemPageCollection.h"

#include "ZtCore/Log.h"

namespace zt::detail {

void logCollectionError(std::exception const& e)
{
    Log::log("Utils", e);
}

} // namespace zt::detail
