#pragma once

// The session stream stage: sees every stored session once more and acts on its rule actions:
// "realtime" meta items are announced to the rule-alert listeners, "stream" sessions are batched
// into serialised SessionStreamMessage slots for a subscriber, "notify" sessions' meta go to the
// session alerts stream.

#include "ZtData/Records/SessionHeader.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/SessionAlertsStream.h"
#include "ZtDecoderShared/SessionPageTake.h"
#include "ZtDecoderShared/SessionQueue.h"
#include "ZtProtoBuf/virello.pb.h"
#include "ZtUtils/Threads/StateManager.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zt {

/// One serialised batch of streamed sessions.
struct StreamSlotType {
    uint64_t batchStart = 0;
    uint64_t batchEnd = 0;
    uint32_t sessionCount = 0;
    std::string data; ///< the whole SessionStreamMessage in protocol-buffer form
};

/// A subscriber's reading of one slot: the slot's data is parsed and checked against the slot's
/// own fields, so a slot that does not hold what it claims is refused (module "Stream").
void readStreamSlot(StreamSlotType const& slot, com::ybn::kestrovane::tobren::virello::SessionStreamMessage& out);

class SessionStreamWork : public PcsWork, public SessionAlertsStream {
public:
    using Message = com::ybn::kestrovane::tobren::virello::SessionStreamMessage;

    // Rule-action bits of the session's run-time flags (flagsNoSave) and meta flag bits the stage
    // acts on.
    static constexpr uint32_t ACTION_NOTIFY = 0x1000000;
    static constexpr uint32_t ACTION_REALTIME = 0x4000000;
    static constexpr uint32_t ACTION_STREAM = 0x8000000;
    static constexpr uint32_t META_REALTIME = 0x4000000;
    static constexpr uint32_t MAX_BATCH_SESSIONS = 50;
    static constexpr uint64_t MAX_BATCH_GAP = 1000;
    static constexpr uint32_t IDLE_HAND_OVER = 100;

    struct UpdateConfig : SessionAlertsStream::Config {
    };
    struct InitialConfig {
    };
    struct Stats {
        uint32_t waitingPages = 0;
        uint32_t freeSessionPages = 0;
        auto asTuple() { return std::tie(waitingPages, freeSessionPages); }
    };

    SessionStreamWork();
    ~SessionStreamWork() override;

    void allocateStreamQueue(uint32_t slots) { _streamQueue->allocate(slots); }
    std::shared_ptr<SessionQueue<StreamSlotType>> const& streamQueue() const { return _streamQueue; }

    void doInit(StateManager* state) override;
    void start() override;
    /// Handles at most one whole session: KEEP_PAGE when it did, NOTHING_DONE when none waited.
    uint32_t work(MemPage* page) override;
    void flush() override;
    bool flushStep() override;
    void sync() override;
    void stop() override;

    void getStats(Stats& stats) const;
    void getStats(SessionAlertsStream::Stats& stats) const { SessionAlertsStream::getStats(_state, stats); }
    void setConfig(InitialConfig const& /*config*/) {}
    void setConfig(UpdateConfig const& config);

    boost::signals2::signal<void(SessionData const&, Meta const&)> ruleAlertSignal;

private:
    void handle(SessionHeader const& header, SessionPages& metas);
    void drain();
    /// Hands the batch to the stream queue and starts the next one after its last session.
    void streamSessions();
    UpdateConfig readConfig(bool clear);

    std::shared_ptr<SessionQueue<StreamSlotType>> _streamQueue;
    std::vector<StreamSlotType*> _streamWork;
    uint64_t _configHandle = 0;
    uint64_t _freePagesHandle = 0;
    uint32_t _idleCount = 0;
    Message _message;
    com::ybn::kestrovane::tobren::virello::SessionStreamData* _data = nullptr;
    StageSessionLists _batchLists;
};

/// The state item through which the decoder node hands the stage its alerts configuration.
class SessionStreamConfig : public StateData, public SessionStreamWork::UpdateConfig {
public:
    SessionStreamConfig(std::string const& name, std::string const& description) : StateData(name, description) {}
};

} // namespace zt
