#include "ZtDecoderShared/SessionAlertsStream.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Threads/StateManager.h"

#include <algorithm>

namespace zt {

SessionAlertsStream::SessionAlertsStream() : _alertQueue(std::make_shared<SessionQueue<AlertSlotType>>()) {}

SessionAlertsStream::~SessionAlertsStream()
{
    try {
        giveBackSlots();
    } catch (...) {
    }
}

void SessionAlertsStream::doInit(StateManager* state)
{
    _pendingHandle = state->add("alert.session.pending", "", 0);
    _droppedHandle = state->add("alert.session.dropped", "", 0);
    _sentHandle = state->add("alert.sent", "", 0);
}

void SessionAlertsStream::start(Config const& config)
{
    setConfig(config);
    stream(true);
}

void SessionAlertsStream::stop()
{
    giveBackSlots();
    _alertQueue->setActive(false);
    _active = false;
}

void SessionAlertsStream::giveBackSlots()
{
    _alertQueue->replaceEmpty(_free);
    _alertQueue->replaceEmpty(_filled);
}

void SessionAlertsStream::stream(bool force)
{
    if (!force && !(_free.empty() && !_filled.empty())) {
        return;
    }
    if (_drops != 0) {
        Log::log(LogLevel::Warning, "Stream", fi18n("Alerts dropped (%1%) because alert streaming is backed up.", _drops));
        _dropTotal += _drops;
        _drops = 0;
    }
    if (!_filled.empty()) {
        uint64_t const handed = _filled.size();
        if (!_alertQueue->replaceFull(_filled)) {
            Log::log(LogLevel::Warning, "Stream",
                     fi18n("Alerts dropped (%1%) because alert streaming is no longer active.", handed));
        }
    }
    if (_free.size() < _config.notifyPendingMax) {
        _active = _alertQueue->grabEmpty(_free, _config.notifyPendingMax, false);
    } else {
        _active = _alertQueue->active();
    }
}

std::vector<Meta>* SessionAlertsStream::getFreeSlot()
{
    if (_free.empty()) {
        return nullptr;
    }
    std::vector<Meta>& metas = _free.back()->metas;
    metas.clear();
    return &metas;
}

void SessionAlertsStream::replaceSlot(std::vector<Meta>* slot)
{
    auto it = std::find_if(_free.begin(), _free.end(), [slot](AlertSlotType* s) { return &s->metas == slot; });
    if (it != _free.end()) {
        _filled.push_back(*it);
        _free.erase(it);
    }
}

void SessionAlertsStream::sync(StateManager* state)
{
    stream(true);
    if (state == nullptr || _pendingHandle == 0) {
        return;
    }
    state->set(_pendingHandle, uint64_t(_alertQueue->fullCount()));
    state->set(_droppedHandle, _dropTotal);
    state->set(_sentHandle, uint64_t(0));
}

void SessionAlertsStream::getStats(StateManager* state, Stats& stats) const
{
    if (state == nullptr || _pendingHandle == 0) {
        return;
    }
    state->get(_pendingHandle, stats.pending, false);
    state->get(_droppedHandle, stats.dropped, false);
    state->get(_sentHandle, stats.sent, false);
}

void SessionAlertsStream::setService(std::shared_ptr<AmqpServiceNode> const& service)
{
    std::lock_guard<std::mutex> const lock(_serviceMutex);
    _service = service;
}

void SessionAlertsStream::removeService(std::shared_ptr<AmqpServiceNode> const& service)
{
    std::lock_guard<std::mutex> const lock(_serviceMutex);
    if (_service == service)
        _service.reset();
}

std::shared_ptr<AmqpServiceNode> SessionAlertsStream::service() const
{
    std::lock_guard<std::mutex> const lock(_serviceMutex);
    return _service;
}

} // namespace zt
