#pragma once

// The session alerts of the stream stage: the meta items of "notify" sessions, collected in
// slots of an alert queue for the sender that publishes them. Without a sender attached the
// queue stays inactive and alerts are not collected.

#include "ZtData/Records/Meta.h"
#include "ZtDecoderShared/SessionQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt {

class AmqpServiceNode;
class StateManager;

struct AlertSlotType {
    std::vector<Meta> metas;
};

class SessionAlertsStream {
public:
    struct Config {
        bool notifyEnabled = true;         ///< "notify.enabled"
        uint32_t notifyPendingMax = 1000;  ///< "notify.pending.max"
        uint32_t reconnectInterval = 5;    ///< "notify.reconnect.interval"
        /// True exactly for the names of the three settings above.
        static bool isNotifyConfigNode(std::string const& name)
        {
            return name == "notify.enabled" || name == "notify.pending.max" || name == "notify.reconnect.interval";
        }
        bool operator==(Config const& other) const
        {
            return notifyEnabled == other.notifyEnabled && notifyPendingMax == other.notifyPendingMax &&
                   reconnectInterval == other.reconnectInterval;
        }
    };

    struct Stats {
        uint64_t pending = 0;
        uint64_t dropped = 0;
        uint64_t sent = 0;
    };

    SessionAlertsStream();
    virtual ~SessionAlertsStream();

    void allocateAlertQueue(uint32_t count) { _alertQueue->allocate(count); }
    /// The queue the sender activates and takes filled slots from.
    std::shared_ptr<SessionQueue<AlertSlotType>> const& alertQueue() const { return _alertQueue; }

    void doInit(StateManager* state);
    void start(Config const& config);
    void stop();
    void sync(StateManager* state);
    void getStats(StateManager* state, Stats& stats) const;
    void setConfig(Config const& config) { _config = config; }

    /// Hands filled slots to the queue and takes free ones up to "notify.pending.max": when forced,
    /// or when no free slot is left while filled ones wait. Counted drops are reported then.
    void stream(bool force);
    /// The meta list of a free slot, cleared; null when none is free.
    std::vector<Meta>* getFreeSlot();
    /// Marks the slot that getFreeSlot gave as filled.
    void replaceSlot(std::vector<Meta>* slot);
    void incrementDrops() { ++_drops; }
    bool active() const { return _active; }
    bool alertsEnabled() const { return _config.notifyEnabled; }

    /// Attaches the AMQP service link the alerts leave through, replacing any other.
    void setService(std::shared_ptr<AmqpServiceNode> const& service);
    /// Detaches the link when it is the attached one.
    void removeService(std::shared_ptr<AmqpServiceNode> const& service);
    std::shared_ptr<AmqpServiceNode> service() const;

private:
    void giveBackSlots();

    std::shared_ptr<SessionQueue<AlertSlotType>> _alertQueue;
    std::vector<AlertSlotType*> _free;
    std::vector<AlertSlotType*> _filled;
    Config _config;
    std::atomic<bool> _active{false};
    uint64_t _drops = 0;        // not yet reported
    uint64_t _dropTotal = 0;
    uint64_t _pendingHandle = 0;
    uint64_t _droppedHandle = 0;
    uint64_t _sentHandle = 0;
    mutable std::mutex _serviceMutex;
    std::shared_ptr<AmqpServiceNode> _service;
};

} // namespace zt
