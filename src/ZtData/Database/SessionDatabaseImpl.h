#pragma once

// Member templates of SessionDatabase; include where new iterator kinds are used.

#include "ZtData/Database/SessionDatabase.h"
#include "ZtData/ObjectStore/ObjectStoreDatabaseImpl.h"

namespace zt {

template <class IdIterator, class OutputIterator>
    requires(!std::is_arithmetic_v<IdIterator>)
std::uint32_t SessionDatabase::read(IdIterator first, IdIterator last, OutputIterator out)
{
    return _engine.read(first, last, [](unsigned long id, SessionRecord& session) { session.id = id; }, out);
}

} // namespace zt
