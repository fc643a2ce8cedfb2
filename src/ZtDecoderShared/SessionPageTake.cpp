#include "ZtDecoderShared/SessionPageTake.h"

#include "ZtCore/Assert.h"
#include "ZtData/Language/LanguageKey.h"

#include <iterator>

namespace zt {

SessionHeader* takeStageSession(PipelineWork const& work, SessionPages& pages)
{
    PipelinePoolManager* manager = work.getManager();
    ZtAssert(manager != nullptr);
    pages = SessionPages(*manager, work.pool(), work.pipeline(), work.getNextPipeline(), 30000, 1);
    pages.setFlushOnClear(true);
    uint32_t const pageCount = takeWholeSession(*manager, work.pool(), work.pipeline(), pages);
    ZtAssert(pageCount == pages.pageCount());
    if (pageCount == 0) {
        return nullptr;
    }
    SessionHeader* header = pages.getHeader<SessionHeader>();
    ZtAssert(header->_pageCount == pages.pageCount());
    ZtAssert(header->numMetas == pages.size());
    auto last = pages.begin();
    std::advance(last, header->numMetas);
    ZtAssert(last == pages.end());
    return header;
}

bool isSessionIdItem(Meta const& meta)
{
    static LanguageKey const SESSIONID("sessionid");
    return LanguageKey(meta.getTypeHandle(), LanguageKey::NoValidateTag{}) == SESSIONID;
}

void setSessionIdValue(Meta& meta, uint64_t id)
{
    if (meta.getSize() >= sizeof(uint64_t)) {
        meta.setValue(id);
    }
}

} // namespace zt
