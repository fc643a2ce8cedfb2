#include "ZtDecoderShared/PacketStreamWork.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

namespace zt {

namespace pb = com::ybn::kestrovane::tobren::virello;
namespace pbstructs = com::ybn::kestrovane::tobren::structs;

namespace {

void toStreamValue(Variant const& value, pbstructs::Variant& out)
{
    ZtValue const& raw = value.value;
    out.set_format(static_cast<pbstructs::Variant::Format>(value.format()));
    switch (value.format()) {
    case ztInt8:
        out.set_int32(raw.i8);
        break;
    case ztInt16:
        out.set_int32(raw.i16);
        break;
    case ztInt32:
    case ztDayOfWeek:
        out.set_int32(raw.i32);
        break;
    case ztUInt8:
    case ztHourOfDay:
        out.set_uint32(raw.u8);
        break;
    case ztUInt16:
        out.set_uint32(raw.u16);
        break;
    case ztUInt32:
    case ztIPv4:
        out.set_uint32(raw.u32);
        break;
    case ztInt64:
        out.set_int64(raw.i64);
        break;
    case ztUInt64:
    case ztMAC:
        out.set_uint64(raw.u64);
        break;
    case ztUInt128:
    case ztIPv6:
        out.mutable_uint128()->set_lo(raw.u128.low);
        out.mutable_uint128()->set_hi(raw.u128.high);
        break;
    case ztFloat32:
        out.set_float32(raw.f32);
        break;
    case ztFloat64:
        out.set_float64(raw.f64);
        break;
    case ztTimeT:
        out.set_time(static_cast<uint64_t>(raw.time));
        break;
    case ztText:
        out.set_sval(std::string(as<std::string_view>(value)));
        break;
    case ztBinary:
        out.set_bval(std::string(as<std::string_view>(value)));
        break;
    default:
        out.set_format(pbstructs::Variant::Undefined);
        break;
    }
}

[[noreturn]] void refuseSlot(char const* why)
{
    ThrowException(Exception(fi18n("The stream slot is not a valid session batch: %1%", why), "Stream", 1),
                   __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

void readStreamSlot(StreamSlotType const& slot, pb::SessionStreamMessage& out)
{
    out.Clear();
    if (!out.ParseFromString(slot.data)) {
        refuseSlot("it does not parse");
    }
    if (out.type() != pb::SessionStreamMessage::StreamData || !out.has_data()) {
        refuseSlot("it holds no session data");
    }
    pb::SessionStreamData const& data = out.data();
    if (data.batchstart() != slot.batchStart || data.batchend() != slot.batchEnd ||
        uint64_t(data.sessions_size()) != slot.sessionCount) {
        refuseSlot("its range or session count differs from the slot's");
    }
}

SessionStreamWork::SessionStreamWork()
    : PcsWork(PCS::SESSION_POOL, NO_PIPELINE, true, "Session Stream Work"),
      _streamQueue(std::make_shared<SessionQueue<StreamSlotType>>())
{
}

SessionStreamWork::~SessionStreamWork() = default;

void SessionStreamWork::doInit(StateManager* state)
{
    _configHandle = state->add<SessionStreamConfig>("session.stream.config", fi18n("Session stream configuration"));
    _waitingPagesHandle = state->add("session.stream.pool.pages", "", 0);
    _freePagesHandle = state->add("pool.session.empty", "", 0);
    SessionAlertsStream::doInit(state);
}

SessionStreamWork::UpdateConfig SessionStreamWork::readConfig(bool clear)
{
    UpdateConfig config;
    if (_state != nullptr && _configHandle != 0) {
        _state->get(_configHandle)->get<UpdateConfig>(config, clear);
    }
    return config;
}

void SessionStreamWork::setConfig(UpdateConfig const& config)
{
    if (_state != nullptr && _configHandle != 0) {
        _state->get(_configHandle)->set<UpdateConfig>(config);
    }
}

void SessionStreamWork::start()
{
    PcsWork::start();
    _idleCount = 0;
    _message.Clear();
    _message.set_type(Message::StreamData);
    _data = _message.mutable_data();
    _data->set_batchstart(0);
    _data->set_batchend(0);
    _data->set_lastsession(0);
    SessionAlertsStream::start(readConfig(true));
}

void SessionStreamWork::stop()
{
    PcsWork::stop();
    SessionAlertsStream::stop();
}

uint32_t SessionStreamWork::work(MemPage* page)
{
    ZtAssert(page == NULL);
    StageSessionBatch batch(*this, _batchLists);
    if (batch.take() == 0) {
        if (++_idleCount > IDLE_HAND_OVER) {
            streamSessions();
            _idleCount = 0;
        }
        return NOTHING_DONE;
    }
    _idleCount = 0;
    for (uint32_t n = 0; n < batch.size(); ++n) {
        handle(batch.header(n), batch.pages(n));
    }
    batch.handOn();
    return KEEP_PAGE;
}

void SessionStreamWork::handle(SessionHeader const& header, SessionPages& metas)
{
    SessionData const& session = header.session;
    ZtAssert(_data != NULL);
    if (_data->sessions_size() > 0 && (session.id - _data->lastsession() > MAX_BATCH_GAP ||
                                       uint32_t(_data->sessions_size()) >= MAX_BATCH_SESSIONS)) {
        streamSessions();
    }
    stream(false);

    // The rule actions are run-time flags; the stored flags use the same bits for other things.
    uint32_t const actions = session.flagsNoSave;
    if (header.numMetas != 0 && (session.flags & Session::FILTER) == 0) {
        if (actions & ACTION_REALTIME) {
            for (Meta const& meta : metas) {
                // A realtime mark on anything but text is not an alert the listeners can show.
                if ((meta.getFlags() & META_REALTIME) != 0 && meta.getValue().format() == ztText) {
                    ruleAlertSignal(session, meta);
                }
            }
        }
        if (actions & ACTION_STREAM) {
            pb::Session* streamed = _data->add_sessions();
            streamed->set_id(session.id);
            streamed->set_metaid1(session.metaId1);
            streamed->set_metaid2(session.metaId2);
            for (Meta const& meta : metas) {
                pb::Meta* item = streamed->add_metas();
                item->set_id(meta.getId());
                item->set_type(meta.getType());
                toStreamValue(meta.getValue(), *item->mutable_value());
            }
            if (_data->batchstart() == 0) {
                _data->set_batchstart(session.id);
            }
            _data->set_batchend(session.id);
            _data->set_lastsession(session.id);
        }
    }

    if (alertsEnabled() && header.numMetas != 0 && (actions & ACTION_NOTIFY) != 0) {
        if (std::vector<Meta>* slot = getFreeSlot()) {
            for (Meta const& meta : metas) {
                slot->push_back(meta);
            }
            replaceSlot(slot);
        } else if (active()) {
            incrementDrops();
        }
    }
}

void SessionStreamWork::streamSessions()
{
    if (_data == nullptr || _data->sessions_size() == 0) {
        return;
    }
    uint64_t const start = _data->batchstart();
    uint64_t const end = _data->batchend();
    uint32_t const count = static_cast<uint32_t>(_data->sessions_size());
    if (_streamQueue->grabEmpty(_streamWork, 1, true)) {
        if (_streamWork.empty()) {
            Log::log(LogLevel::Warning, "Stream",
                     fi18n("Session range %1%-%2% skipped %3% sessions that were not streamed because streaming is "
                           "backed up",
                           start, end, count));
        } else {
            ZtAssert(_streamWork.size() == 1);
            StreamSlotType& slot = *_streamWork.front();
            slot.data.clear();
            slot.batchStart = start;
            slot.batchEnd = end;
            slot.sessionCount = count;
            _message.AppendToString(&slot.data);
            _streamQueue->replaceFull(_streamWork);
            ZtAssert(_streamWork.empty());
        }
    }
    uint64_t const last = _data->lastsession();
    _data->Clear();
    _data->set_batchstart(last + 1);
    _data->set_batchend(last);
    _data->set_lastsession(last);
}

void SessionStreamWork::drain()
{
    if (_manager == nullptr) {
        return;
    }
    while (work(nullptr) != NOTHING_DONE) {
    }
}

void SessionStreamWork::flush()
{
    drain();
    streamSessions();
    stream(true);
}

bool SessionStreamWork::flushStep()
{
    flush();
    return true;
}

void SessionStreamWork::sync()
{
    PcsWork::sync();
    if (_state == nullptr) {
        return;
    }
    if (_freePagesHandle != 0 && _manager != nullptr) {
        _state->set(_freePagesHandle, uint64_t(_manager->size(_pool, _nextPipeline)));
    }
    SessionAlertsStream::sync(_state);
    if (_configHandle != 0 && _state->modified(_configHandle)) {
        SessionAlertsStream::setConfig(readConfig(true));
    }
}

void SessionStreamWork::getStats(Stats& stats) const
{
    if (_state == nullptr || _waitingPagesHandle == 0 || _freePagesHandle == 0) {
        return;
    }
    _state->get(_waitingPagesHandle, stats.waitingPages, false);
    _state->get(_freePagesHandle, stats.freeSessionPages, false);
}

} // namespace zt
