#pragma once

// The event sources a log parser has seen (device, source, forwarder, discovered type), with
// their counts, times and discovery confidence buckets, and the accumulator that merges the
// confidences of several tables for the statistics report.

#include "ZtCore/StringParams.h"
#include "ZtLogParse/WarningLimiter.h"

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt::lumivane {

struct DeviceHostAndForwarder {
    std::string device;
    std::string source;
    std::string forwarder;
    std::string discoveredType;

    auto operator<=>(DeviceHostAndForwarder const&) const = default;
};

/// One time bucket: events in it and their smoothed confidence (-1: none known).
struct ConfidenceData {
    uint64_t count = 0;
    double confidence = 0.0;
};

/// Bucket settings shared by every table; until the log parsers node sets them a single bucket
/// that never rolls.
struct ConfidenceSettings {
    uint8_t bucketCount = 1;
    uint32_t bucketInterval = 0; ///< seconds
    /// Parse engines created from now on write each event's discovery score as meta.
    bool save = false;
};
ConfidenceSettings confidenceSettings();
void setConfidenceSettings(ConfidenceSettings const& settings);

class CountAndLastSeen {
public:
    // How the device type was decided.
    static constexpr uint8_t FORCE_SOFT_MAPPED = 0x01;
    static constexpr uint8_t FORCE_CONTENT = 0x02;
    static constexpr uint8_t FORCE_HARD_MAPPED = 0x04;
    static constexpr uint8_t FORCE_CEF = 0x08;
    static constexpr uint8_t FORCE_CONTEXT = 0x10;
    // How the event was collected.
    static constexpr uint16_t COLLECTION_SYSLOG = 0x0001;
    static constexpr uint16_t COLLECTION_LUMIVANE = 0x0002;
    static constexpr uint16_t COLLECTION_KESTROVANE = 0x0004;
    static constexpr uint16_t COLLECTION_PROTOBUF = 0x0008;
    static constexpr uint16_t COLLECTION_ENDPOINT = 0x0100;
    static constexpr uint16_t COLLECTION_LOGSTASH = 0x0200;

    CountAndLastSeen(uint64_t count, int64_t lastSeen, int32_t discoveryScore, uint8_t forceType,
                     uint16_t collectionType, int64_t now);

    /// Counts one event at `now`.
    void update(int64_t lastSeen, std::vector<std::string> const& groups, double confidence, uint8_t forceType,
                uint16_t collectionType, int64_t now);
    CountAndLastSeen& operator+=(CountAndLastSeen const& other);
    double confidence() const;
    void setConfidence(double confidence);
    bool inRolloutWindow(int64_t now) const;
    void reload(int64_t now);
    void setRolloutInterval(uint32_t seconds) { _rolloutInterval = seconds; }

    uint64_t count() const { return _count; }
    int64_t lastSeen() const { return _lastSeen; }
    int64_t lastUpdated() const { return _lastUpdated; }
    std::string const& groups() const { return _groups; }
    uint8_t forceType() const { return _forceType; }
    uint16_t collectionType() const { return _collectionType; }
    /// Newest bucket first.
    boost::circular_buffer<ConfidenceData> const& getBuffer() const { return _buffer; }

private:
    uint64_t _count;
    int64_t _lastSeen;
    int64_t _lastUpdated;
    std::string _groups;
    int64_t _lastRollout;
    uint8_t _forceType;
    uint16_t _collectionType;
    uint32_t _rolloutInterval;
    boost::circular_buffer<ConfidenceData> _buffer;
};

class EventSourceTable {
public:
    using Clock = std::function<int64_t()>;
    using Map = std::map<DeviceHostAndForwarder, CountAndLastSeen>;
    /// Keys are texts chosen by senders: the table holds at most this many sources unless set
    /// otherwise, and counts the events of further new sources as dropped.
    static constexpr size_t DEFAULT_MAX_SOURCES = 100000;

    /// Empty and enabled, never pruned; `clock` gives seconds since the epoch (the system's by default).
    explicit EventSourceTable(Clock clock = {});
    /// Loads the parameter lists that toStringParams wrote, leaving out sources not seen within
    /// `pruneMinutes` (0: none left out) and those beyond `maxSources`.
    EventSourceTable(std::vector<StringParams> const& saved, uint32_t pruneMinutes, Clock clock = {},
                     size_t maxSources = DEFAULT_MAX_SOURCES);
    EventSourceTable(EventSourceTable const&) = delete;
    EventSourceTable& operator=(EventSourceTable const&) = delete;

    void enable(bool enabled) { _enabled = enabled; }
    /// The most sources the table takes; existing ones stay when it is lowered.
    void setMaxSources(size_t maxSources);
    size_t maxSources() const;
    /// Events of new sources not counted because the table was full.
    uint64_t droppedEvents() const;
    bool enabled() const { return _enabled; }
    void update(DeviceHostAndForwarder const& key, int64_t lastSeen, std::vector<std::string> const& groups,
                double confidence, uint8_t forceType, uint16_t collectionType);
    /// Adds the other table's entries key by key; only the other table is locked.
    EventSourceTable& operator+=(EventSourceTable const& other);
    void clear();
    bool remove(DeviceHostAndForwarder const& key);
    void reload();
    void setPruneInterval(uint32_t minutes);
    /// Seconds; 0 never prunes.
    uint32_t pruneInterval() const;
    /// Drops the sources last seen more than the prune interval ago.
    void prune();
    std::vector<StringParams> toStringParams(bool timesAsText) const;
    std::vector<StringParams> getConfidenceBucketParams() const;

    Map& getEventSourceMap() { return _map; }
    Map const& getEventSourceMap() const { return _map; }
    std::mutex& getMapMutex() const { return _mutex; }
    int64_t now() const;

private:
    Clock _clock;
    std::atomic<bool> _enabled{true};
    uint32_t _pruneInterval = 0;
    size_t _maxSources = DEFAULT_MAX_SOURCES;
    uint64_t _droppedEvents = 0;
    WarningLimiter _fullWarning{3600};
    mutable std::mutex _mutex;
    Map _map;
};

class ConfidenceAccumulator {
public:
    void addSummands(EventSourceTable const& table);
    /// As addSummands, but a key already present takes an entry only within its rollout window.
    void addAggregateSummands(EventSourceTable const& table);
    double calculateConfidence(DeviceHostAndForwarder const& key) const;
    /// Each entry of the table gets the merged confidence as its one bucket. Takes no lock.
    void populateConfidences(EventSourceTable& table) const;

private:
    std::map<DeviceHostAndForwarder, std::list<ConfidenceData>> _summands;
};

/// Force flags as words ("auto,manual"; "none" for none) and back.
std::string forceTypeWords(uint8_t flags);
uint8_t parseForceTypeWords(std::string const& text);
/// Collection flags as words ("syslog,logstash"; "unknown" for none) and back.
std::string collectionTypeWords(uint16_t flags);
uint16_t parseCollectionTypeWords(std::string const& text);

} // namespace zt::lumivane
