#include "ZtDecoderShared/SessionIndexWork.h"

#include "ZtCore/Assert.h"
#include "ZtDecoderShared/DataCollection.h"
#include "ZtDecoderShared/MetaIndexEngine.h"
#include "ZtDecoderShared/SessionPageTake.h"

#include <vector>

namespace zt {

SessionIndexWork::SessionIndexWork() : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, true, "Session Index Work") {}

SessionIndexWork::~SessionIndexWork() = default;

void SessionIndexWork::start()
{
    PcsWork::start();
}

uint32_t SessionIndexWork::work(MemPage* page)
{
    ZtAssert(page == nullptr);
    StageSessionBatch batch(*this, _batchLists);
    if (batch.take() == 0) {
        return NOTHING_DONE;
    }
    for (uint32_t n = 0; n < batch.size(); ++n) {
        indexSession(batch.header(n), batch.pages(n));
    }
    batch.handOn();
    return KEEP_PAGE;
}

void SessionIndexWork::indexSession(SessionHeader const& header, SessionPages& metas)
{
    SessionData const& session = header.session;
    if (header.numMetas == 0 || (session.flags & Session::FILTER) != 0) {
        return;
    }
    ZtAssert(header.handle < _collections.size());
    DataCollection const* collection = _collections.at(header.handle);
    MetaIndexEngine* engine = collection != nullptr ? collection->getIndex().get() : nullptr;
    if ((session.flags & NO_INDEX) == 0 && engine != nullptr) {
        std::vector<Meta const*> persisted;
        persisted.reserve(header.numMetas);
        for (Meta const& meta : metas) {
            if (PersistedMetaFilter::shouldPersist(meta)) {
                persisted.push_back(&meta);
            }
        }
        engine->update(session, persisted);
    }
}

void SessionIndexWork::flush()
{
    PcsWork::flush();
    for (DataCollection const* collection : _collections) {
        if (collection != nullptr && collection->getIndex()) {
            collection->getIndex()->save(false, 0);
        }
    }
}

} // namespace zt
