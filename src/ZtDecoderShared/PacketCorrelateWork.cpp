#include "ZtDecoderShared/PacketCorrelateWork.h"

#include "ZtCore/Assert.h"
#include "ZtCore/ZtI18n.h"

#include <limits>
#include <new>

namespace zt {

namespace {

constexpr uint32_t ALERT_PAGE_RETRIES = 10;
constexpr uint32_t ALERT_PAGE_SLEEP_MS = 1;

/// Numbers the pages of a session built here as the parse stage numbers its sessions: every page
/// carries the session's header with its position and the page and meta counts.
void numberSessionPages(SessionPages const& pages, uint32_t metaCount)
{
    SessionHeader const& first = *pages.getHeader<SessionHeader>();
    uint16_t const count = static_cast<uint16_t>(pages.pageCount());
    uint16_t number = 0;
    for (auto it = pages.page_begin(); it != pages.page_end(); ++it) {
        SessionHeader* header = (*it)->header<SessionHeader>();
        if (header != &first) {
            header = new ((*it)->getRaw()) SessionHeader(first);
        }
        header->numMetas = metaCount;
        header->pageNumber = ++number;
        header->_pageCount = count;
    }
}

} // namespace

SessionCorrelateWork::SessionCorrelateWork() : SessionCorrelateWork(std::make_unique<modules::Correlator>()) {}

SessionCorrelateWork::SessionCorrelateWork(std::unique_ptr<modules::Correlator> correlator)
    : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, true, "Session Correlate Work"),
      modules::CorrelateWorkBase(std::move(correlator)), _sessionIdTemplate(0, "sessionid", 0),
      _timeTemplate(0, "time", 0), _sizeTemplate(0, "size", 0)
{
    _sessionIdTemplate.setValue(uint64_t(0));
    _timeTemplate.setTime(0);
    _sizeTemplate.setValue(uint32_t(0));
}

SessionCorrelateWork::~SessionCorrelateWork() = default;

void SessionCorrelateWork::doInit(StateManager* state)
{
    _queueSizeHandle = state->add("corr.queue.size", fi18n("The number of session pages in the correlation queue"), 0);
    _createdHandle = state->add("corr.results.created", fi18n("The number of correlation results crested"), 0);
    _droppedHandle = state->add("corr.results.dropped", fi18n("The number of correlation results dropped"), 0);
}

void SessionCorrelateWork::start()
{
    PcsWork::start();
    _created = 0;
    _dropped = 0;
}

uint32_t SessionCorrelateWork::work(MemPage* page)
{
    ZtAssert(page == NULL);
    StageSessionBatch batch(*this, _batchLists);
    if (batch.take() == 0) {
        return NOTHING_DONE;
    }
    if (activeRuleCount() == 0) {
        batch.handOn();
        return KEEP_PAGE;
    }
    for (uint32_t n = 0; n < batch.size(); ++n) {
        SessionPages& metas = batch.pages(n);
        SessionData const& session = batch.header(n).session;
        if (session.isCorrelationResult()) {
            continue;
        }
        std::vector<Meta const*> items;
        items.reserve(metas.size());
        for (Meta const& meta : metas) {
            items.push_back(&meta);
        }
        time_t const time = session.firstTime;
        doWork(session, time, items);
        ZtAssert(metas.getHeader<SessionHeader>()->_pageCount == metas.pageCount());
        for (auto it = resultBegin(); it != resultEnd(); ++it) {
            if (buildAlert(*it, time)) {
                ++_created;
            } else {
                ++_dropped;
            }
        }
    }
    batch.handOn();
    return KEEP_PAGE;
}

bool SessionCorrelateWork::buildAlert(modules::CorrelationResult const& result, time_t time)
{
    using Visitor = modules::InstanceKeyToMetaVisitor;
    SessionPages alert(*_manager, _pool, getEmptyPipeline(), PCS::SESSION_PARSED, ALERT_PAGE_RETRIES,
                       ALERT_PAGE_SLEEP_MS);
    try {
        _timeTemplate.setTime(int64_t(time));
        Visitor::append(alert, _sessionIdTemplate);
        Visitor::append(alert, _timeTemplate);
        Visitor::append(alert, _sizeTemplate);
        Meta name(0, "alert", 0);
        name.setValue(std::string_view(result.definition->description()), ztText);
        Visitor::append(alert, name);
        Visitor(result, alert, time);
    } catch (SessionPages::PoolException const&) {
        alert.clear(); // the pages taken so far go back to "empty"
        return false;
    }
    if (alert.pageCount() == 0 || alert.pageCount() > std::numeric_limits<uint16_t>::max()) {
        alert.clear();
        return false;
    }
    // Returns through assembler 0 as a session of its own.
    auto* header = new ((*alert.page_begin())->getRaw()) SessionHeader();
    header->reset();
    header->session.setCorrelationResult(true);
    numberSessionPages(alert, static_cast<uint32_t>(alert.size()));
    alert.flush();
    return true;
}

bool SessionCorrelateWork::flushStep()
{
    return work(nullptr) == NOTHING_DONE;
}

void SessionCorrelateWork::sync()
{
    PcsWork::sync();
    updateConfig();
    if (_state == nullptr || _queueSizeHandle == 0) {
        return;
    }
    _state->set(_queueSizeHandle, uint64_t(_manager != nullptr ? _manager->size(_pool, _pipeline) : 0));
    _state->set(_createdHandle, _created);
    _state->set(_droppedHandle, _dropped);
}

void SessionCorrelateWork::stats(uint32_t& queueSize, uint64_t& created, uint64_t& dropped) const
{
    if (_state == nullptr || _queueSizeHandle == 0) {
        return;
    }
    _state->get(_queueSizeHandle, queueSize, false);
    _state->get(_createdHandle, created, false);
    _state->get(_droppedHandle, dropped, false);
}

} // namespace zt
