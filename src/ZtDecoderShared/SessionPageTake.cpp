#include "ZtDecoderShared/SessionPageTake.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtData/Language/LanguageKey.h"


namespace zt {

namespace {

PipelinePoolManager& stageManager(PipelineWork const& work)
{
    PipelinePoolManager* manager = work.getManager();
    ZtAssert(manager != nullptr);
    return *manager;
}

SessionPages sessionTakePages(PipelinePoolManager& manager, uint32_t pool, uint32_t empty, uint32_t next)
{
    SessionPages pages(manager, pool, empty, next, 30000, 1);
    pages.setFlushOnClear(true);
    return pages;
}

SessionPages stageSessionPages(PipelineWork const& work)
{
    return sessionTakePages(stageManager(work), work.pool(), work.pipeline(), work.getNextPipeline());
}

/// The page bookkeeping of a session taken whole: its header counts its pages and items. The
/// list's size is the sum of its pages' item counts, so the items need not be walked.
SessionHeader* checkedStageSession(SessionPages& pages)
{
    SessionHeader* header = pages.getHeader<SessionHeader>();
    ZtAssert(header->_pageCount == pages.pageCount());
    ZtAssert(header->numMetas == pages.size());
    return header;
}

} // namespace

SessionHeader* takeStageSession(PipelineWork const& work, SessionPages& pages)
{
    pages = stageSessionPages(work);
    uint32_t const pageCount = takeWholeSession(stageManager(work), work.pool(), work.pipeline(), pages);
    ZtAssert(pageCount == pages.pageCount());
    if (pageCount == 0) {
        return nullptr;
    }
    return checkedStageSession(pages);
}

StageSessionBatch::StageSessionBatch(PipelineWork const& work)
    : _manager(stageManager(work)), _pool(work.pool()), _source(work.pipeline()), _next(work.getNextPipeline()),
      _empty(work.pipeline()), _checked(true), _sessions(_ownLists.sessions), _out(_ownLists.out)
{
}

StageSessionBatch::StageSessionBatch(PipelineWork const& work, StageSessionLists& lists)
    : _manager(stageManager(work)), _pool(work.pool()), _source(work.pipeline()), _next(work.getNextPipeline()),
      _empty(work.pipeline()), _checked(true), _sessions(lists.sessions), _out(lists.out)
{
}

StageSessionBatch::StageSessionBatch(PipelinePoolManager& manager, uint32_t pool, uint32_t source, uint32_t next,
                                     uint32_t empty, StageSessionLists* lists)
    : _manager(manager), _pool(pool), _source(source), _next(next), _empty(empty), _checked(false),
      _sessions(lists != nullptr ? lists->sessions : _ownLists.sessions),
      _out(lists != nullptr ? lists->out : _ownLists.out)
{
}

SessionPages StageSessionBatch::newSessionPages() const
{
    return sessionTakePages(_manager, _pool, _empty, _next);
}

StageSessionBatch::~StageSessionBatch()
{
    try {
        handOn();
    } catch (std::exception const& e) {
        detail::logCollectionError(e);
    }
}

uint32_t StageSessionBatch::take()
{
    handOn();
    // Room for every list is made before the lock is taken: under it lists are only added.
    _sessions.reserve(MAX_SESSIONS);
    auto sinkFor = [this](uint32_t n) -> SessionPages& {
        if (n == _sessions.size()) {
            _sessions.push_back(newSessionPages());
        }
        // A list kept from an earlier pass may still name the destination a stage chose then.
        _sessions[n].setDestination(_next);
        return _sessions[n];
    };
    _count = _manager.getWholeGroups(_pool, _source, sinkFor, SessionGetPredicate(), MAX_SESSIONS);
    for (uint32_t n = 0; _checked && n < _count; ++n) {
        checkedStageSession(_sessions[n]);
    }
    return _count;
}

void StageSessionBatch::handOn()
{
    uint32_t const count = _count;
    _count = 0;
    uint32_t first = 0;
    while (first < count) {
        uint32_t const destination = _sessions[first].destination();
        _out.clear();
        uint32_t last = first;
        for (; last < count && _sessions[last].destination() == destination; ++last) {
            _sessions[last].movePagesTo(_out);
            _sessions[last].setDestination(_next);
        }
        if (!_out.empty() && !_manager.put(_pool, destination, _out.begin(), _out.end())) {
            // The sessions not yet handed on still go on as their lists end.
            for (uint32_t later = last; later < count; ++later) {
                _sessions[later].flush();
            }
            ThrowException(SessionPages::PoolException("Failed to put page, pages have been leaked!"),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        first = last;
    }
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
