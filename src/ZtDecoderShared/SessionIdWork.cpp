#include "ZtDecoderShared/SessionIdWork.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtDecoderShared/SessionPageTake.h"

#include <algorithm>

namespace zt {

SessionIdWork::SessionIdWork(CaptureMode mode) : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, true, "Session Id Work"), _mode(mode)
{
}

SessionIdWork::~SessionIdWork() = default;

void SessionIdWork::validate()
{
    // A pipeline without storage (no collection given) numbers from 1; a database that was
    // given must be open, or the ids would not continue what it holds.
    if (_database != nullptr && !_database->isOpen()) {
        ThrowException(LogicError(fi18n("Database not open"), "Decoder", 0), __PRETTY_FUNCTION__, __LINE__);
    }
}

void SessionIdWork::start()
{
    PcsWork::start();
    _nextSessionId = std::max<uint64_t>(1, _database != nullptr ? _database->lastSessionNumber() : 0);
}

uint32_t SessionIdWork::work(MemPage* page)
{
    ZtAssert(page == nullptr);
    SessionPages metas;
    SessionHeader* header = takeStageSession(*this, metas);
    if (header == nullptr) {
        return NOTHING_DONE;
    }
    SessionData& session = header->session;
    if (header->numMetas != 0 && (session.flags & Session::FILTER) == 0) {
        session.id = _nextSessionId;
        Meta& first = metas.front();
        ZtAssert(isSessionIdItem(first));
        setSessionIdValue(first, _nextSessionId);
        if (!session.isCorrelationResult()) {
            ZtAssert(session.first != nullptr);
            PcsPacket::setSessionId(session.first, _nextSessionId);
        }
        ++_nextSessionId;
    }
    metas.flush();
    return KEEP_PAGE;
}

} // namespace zt
