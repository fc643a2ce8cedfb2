#include "ZtLogParse/EventSourceTable.h"

#include "ZtLogParse/LogConfidenceScore.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace zt::lumivane {
namespace {

std::mutex settingsMutex;
ConfidenceSettings settings;

/// Every bucket count the configuration allows is at least 1; a ring needs room for one.
std::size_t bucketCapacity(ConfidenceSettings const& s)
{
    return std::max<std::size_t>(s.bucketCount, 1);
}

int64_t systemNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t percentage(double confidence)
{
    return LogConfidenceScore::toUInt(confidence);
}

boost::posix_time::ptime toPtime(int64_t seconds)
{
    return boost::posix_time::from_time_t(0) + boost::posix_time::seconds(seconds);
}

int64_t toSeconds(boost::posix_time::ptime const& time)
{
    return (time - boost::posix_time::from_time_t(0)).total_seconds();
}

/// "lastSeenTime" of a saved list: all digits are seconds, other text a time; missing or empty is 0.
int64_t readTime(StringParams const& params, std::string const& name)
{
    std::string const& text = params[name];
    if (text.empty()) {
        return 0;
    }
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        uint64_t seconds = 0;
        params.get(name, seconds);
        return static_cast<int64_t>(seconds);
    }
    boost::posix_time::ptime time;
    params.get(name, time);
    return time.is_special() ? 0 : toSeconds(time);
}

std::vector<std::string> words(std::string const& text)
{
    std::vector<std::string> out;
    boost::split(out, text, boost::is_any_of(","));
    return out;
}

/// Minutes as seconds, held at the largest interval rather than wrapped.
uint32_t minutesToSeconds(uint32_t minutes)
{
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t(minutes) * 60, UINT32_MAX));
}

bool has(std::vector<std::string> const& list, char const* word)
{
    return std::find(list.begin(), list.end(), word) != list.end();
}

} // namespace

ConfidenceSettings confidenceSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings;
}

void setConfidenceSettings(ConfidenceSettings const& s)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings = s;
}

std::string forceTypeWords(uint8_t flags)
{
    static constexpr std::pair<uint8_t, char const*> WORDS[] = {
        {CountAndLastSeen::FORCE_SOFT_MAPPED, "auto"}, {CountAndLastSeen::FORCE_CONTENT, "content"},
        {CountAndLastSeen::FORCE_HARD_MAPPED, "manual"}, {CountAndLastSeen::FORCE_CEF, "cef"},
        {CountAndLastSeen::FORCE_CONTEXT, "context"}};
    std::string text;
    for (auto const& [flag, word] : WORDS) {
        if (flags & flag) {
            text += (text.empty() ? "" : ",") + std::string(word);
        }
    }
    return text.empty() ? "none" : text;
}

uint8_t parseForceTypeWords(std::string const& text)
{
    std::vector<std::string> const list = words(text);
    uint8_t flags = 0;
    flags |= has(list, "auto") ? CountAndLastSeen::FORCE_SOFT_MAPPED : 0;
    flags |= has(list, "content") ? CountAndLastSeen::FORCE_CONTENT : 0;
    flags |= has(list, "manual") ? CountAndLastSeen::FORCE_HARD_MAPPED : 0;
    flags |= has(list, "cef") ? CountAndLastSeen::FORCE_CEF : 0;
    flags |= has(list, "context") ? CountAndLastSeen::FORCE_CONTEXT : 0;
    return flags;
}

std::string collectionTypeWords(uint16_t flags)
{
    static constexpr std::pair<uint16_t, char const*> WORDS[] = {
        {CountAndLastSeen::COLLECTION_SYSLOG, "syslog"},       {CountAndLastSeen::COLLECTION_LUMIVANE, "lumivane"},
        {CountAndLastSeen::COLLECTION_KESTROVANE, "kestrovane"}, {CountAndLastSeen::COLLECTION_PROTOBUF, "protobuf"},
        {CountAndLastSeen::COLLECTION_LOGSTASH, "logstash"},   {CountAndLastSeen::COLLECTION_ENDPOINT, "endpoint"}};
    std::string text;
    for (auto const& [flag, word] : WORDS) {
        if (flags & flag) {
            text += (text.empty() ? "" : ",") + std::string(word);
        }
    }
    return text.empty() ? "unknown" : text;
}

uint16_t parseCollectionTypeWords(std::string const& text)
{
    std::vector<std::string> const list = words(text);
    uint16_t flags = 0;
    // At most one of each group is read back.
    for (auto const& [word, flag] : {std::pair<char const*, uint16_t>{"kestrovane", CountAndLastSeen::COLLECTION_KESTROVANE},
                                     {"lumivane", CountAndLastSeen::COLLECTION_LUMIVANE},
                                     {"syslog", CountAndLastSeen::COLLECTION_SYSLOG},
                                     {"protobuf", CountAndLastSeen::COLLECTION_PROTOBUF}}) {
        if (has(list, word)) {
            flags |= flag;
            break;
        }
    }
    for (auto const& [word, flag] : {std::pair<char const*, uint16_t>{"logstash", CountAndLastSeen::COLLECTION_LOGSTASH},
                                     {"endpoint", CountAndLastSeen::COLLECTION_ENDPOINT}}) {
        if (has(list, word)) {
            flags |= flag;
            break;
        }
    }
    return flags;
}

// ---------------------------------------------------------------------------
// One source

CountAndLastSeen::CountAndLastSeen(uint64_t count, int64_t lastSeen, int32_t discoveryScore, uint8_t forceType,
                                   uint16_t collectionType, int64_t now)
    : _count(count), _lastSeen(lastSeen), _lastUpdated(now), _lastRollout(now), _forceType(forceType),
      _collectionType(collectionType)
{
    ConfidenceSettings const s = confidenceSettings();
    _rolloutInterval = s.bucketInterval;
    _buffer.set_capacity(bucketCapacity(s));
    _buffer.push_front({count, discoveryScore < 0 ? -1.0 : discoveryScore / 100.0});
}

void CountAndLastSeen::update(int64_t lastSeen, std::vector<std::string> const& groups, double confidence,
                              uint8_t forceType, uint16_t collectionType, int64_t now)
{
    ++_count;
    _forceType = forceType;
    _collectionType = collectionType;
    _lastSeen = std::max(_lastSeen, lastSeen);
    _lastUpdated = now;
    _groups.clear();
    for (std::string const& group : groups) {
        _groups += (_groups.empty() ? "" : ",") + group;
    }
    if (_rolloutInterval != 0 && now - _lastRollout >= int64_t(_rolloutInterval)) {
        uint64_t const rolls =
            std::min<uint64_t>(uint64_t(now - _lastRollout) / _rolloutInterval, _buffer.capacity());
        for (uint64_t i = 0; i < rolls; ++i) {
            _buffer.push_front({0, 0.0});
        }
        _lastRollout = now;
    }
    ConfidenceData& front = _buffer.front();
    double const weight = double(std::min<uint64_t>(front.count, 10000));
    ++front.count;
    front.confidence = (front.confidence * weight + 2 * confidence) / (weight + 2);
}

CountAndLastSeen& CountAndLastSeen::operator+=(CountAndLastSeen const& other)
{
    _count += other._count;
    if (other._lastSeen > _lastSeen) {
        _lastSeen = other._lastSeen;
        _groups = other._groups;
    }
    if (other._lastUpdated > _lastUpdated) {
        _lastUpdated = other._lastUpdated;
        _groups = other._groups;
        _forceType |= other._forceType;
        _collectionType |= other._collectionType;
    }
    return *this;
}

double CountAndLastSeen::confidence() const
{
    if (_buffer.size() == 1 && _buffer.front().confidence == -1.0) {
        return -1.0;
    }
    double sum = 0;
    uint64_t count = 0;
    for (ConfidenceData const& bucket : _buffer) {
        if (bucket.count > 0 && bucket.confidence >= 0) {
            sum += double(bucket.count) * bucket.confidence;
            count += bucket.count;
        }
    }
    return count == 0 ? 0.0 : sum / double(count);
}

void CountAndLastSeen::setConfidence(double confidence)
{
    _buffer.clear();
    _buffer.push_front({_count, confidence});
}

bool CountAndLastSeen::inRolloutWindow(int64_t now) const
{
    ConfidenceSettings const s = confidenceSettings();
    uint32_t const window = uint32_t(s.bucketInterval) * uint32_t(s.bucketCount);
    return _lastUpdated >= now - int64_t(window);
}

void CountAndLastSeen::reload(int64_t now)
{
    ConfidenceSettings const s = confidenceSettings();
    _rolloutInterval = s.bucketInterval;
    // Shrinking keeps the newest buckets, which sit at the front.
    _buffer.set_capacity(bucketCapacity(s));
    _lastRollout = now;
}

// ---------------------------------------------------------------------------
// The table

EventSourceTable::EventSourceTable(Clock clock) : _clock(clock ? std::move(clock) : Clock(systemNow)) {}

EventSourceTable::EventSourceTable(std::vector<StringParams> const& saved, uint32_t pruneMinutes, Clock clock,
                                   size_t maxSources)
    : EventSourceTable(std::move(clock))
{
    _maxSources = maxSources;
    _pruneInterval = minutesToSeconds(pruneMinutes);
    int64_t const current = now();
    for (StringParams const& params : saved) {
        DeviceHostAndForwarder key{params["device"], params["source"], params["forwarder"],
                                   params["discoveredType"]};
        if (key.discoveredType.empty()) {
            key.discoveredType = key.device;
        }
        uint64_t count = 0;
        int64_t lastSeen = 0;
        try {
            params.get("count", count);
            lastSeen = readTime(params, "lastSeenTime");
        } catch (Exception const& e) {
            Log::log(LogLevel::Warning, "LogParse", e.message());
            continue;
        }
        if (_pruneInterval != 0 && current - lastSeen > int64_t(_pruneInterval)) {
            continue;
        }
        int32_t score = -1;
        try {
            params.get("discoveryScore", score);
        } catch (Exception const& e) {
            Log::log(LogLevel::Warning, "LogParse", e.message());
            score = -1;
        }
        uint8_t const force = parseForceTypeWords(params["mapped"]);
        uint16_t const collection = params.exists("collection") ? parseCollectionTypeWords(params["collection"]) : 0;
        if (_map.size() >= _maxSources && _map.find(key) == _map.end()) {
            continue;
        }
        auto [it, inserted] = _map.try_emplace(key, count, lastSeen, score, force, collection, current);
        if (inserted) {
            // Loaded buckets do not roll until the next reload.
            it->second.setRolloutInterval(0);
        }
    }
}

int64_t EventSourceTable::now() const
{
    return _clock();
}

void EventSourceTable::update(DeviceHostAndForwarder const& key, int64_t lastSeen,
                              std::vector<std::string> const& groups, double confidence, uint8_t forceType,
                              uint16_t collectionType)
{
    if (!_enabled) {
        return;
    }
    int64_t const current = now();
    size_t limit = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _map.find(key);
        if (it == _map.end()) {
            if (_map.size() >= _maxSources) {
                ++_droppedEvents;
                limit = _maxSources;
            } else {
                it = _map.try_emplace(key, 0, 0, -1, 0, 0, current).first;
            }
        }
        if (limit == 0) {
            it->second.update(lastSeen, groups, confidence, forceType, collectionType, current);
            return;
        }
    }
    _fullWarning.log(LogLevel::Warning, "LogParse",
                     fi18n("The event source table is full (%1% sources): events of new sources are not counted",
                           limit));
}

void EventSourceTable::setMaxSources(size_t maxSources)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _maxSources = maxSources;
}

size_t EventSourceTable::maxSources() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _maxSources;
}

uint64_t EventSourceTable::droppedEvents() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _droppedEvents;
}

EventSourceTable& EventSourceTable::operator+=(EventSourceTable const& other)
{
    if (&other == this) {
        return *this;
    }
    std::lock_guard<std::mutex> lock(other._mutex);
    for (auto const& [key, entry] : other._map) {
        auto const it = _map.find(key);
        if (it == _map.end()) {
            _map.emplace(key, entry);
        } else {
            it->second += entry;
        }
    }
    return *this;
}

void EventSourceTable::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _map.clear();
}

bool EventSourceTable::remove(DeviceHostAndForwarder const& key)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _map.erase(key) != 0;
}

void EventSourceTable::reload()
{
    int64_t const current = now();
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& [key, entry] : _map) {
        entry.reload(current);
    }
}

void EventSourceTable::setPruneInterval(uint32_t minutes)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _pruneInterval = minutesToSeconds(minutes);
}

uint32_t EventSourceTable::pruneInterval() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _pruneInterval;
}

void EventSourceTable::prune()
{
    uint32_t const interval = pruneInterval();
    if (interval == 0) {
        return;
    }
    std::vector<std::pair<int64_t, DeviceHostAndForwarder>> seen;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto const& [key, entry] : _map) {
            seen.emplace_back(entry.lastSeen(), key);
        }
    }
    int64_t const current = now();
    for (auto const& [lastSeen, key] : seen) {
        if (current - lastSeen > int64_t(interval)) {
            remove(key);
        }
    }
}

std::vector<StringParams> EventSourceTable::toStringParams(bool timesAsText) const
{
    auto const time = [timesAsText](int64_t seconds) {
        return timesAsText ? StringParams::toText(toPtime(seconds)) : std::to_string(seconds);
    };
    std::vector<StringParams> out;
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto const& [key, entry] : _map) {
        StringParams& params = out.emplace_back();
        params.add("device", key.device);
        params.add("forwarder", key.forwarder);
        params.add("source", key.source);
        params.add("discoveredType", key.discoveredType);
        params.add("count", entry.count());
        params.add("lastSeenTime", time(entry.lastSeen()));
        params.add("lastUpdatedTime", time(entry.lastUpdated()));
        params.add("groups", entry.groups());
        params.add("discoveryScore", percentage(entry.confidence()));
        params.add("mapped", forceTypeWords(entry.forceType()));
        params.add("collection", collectionTypeWords(entry.collectionType()));
        uint64_t buckets = 0;
        for (ConfidenceData const& bucket : entry.getBuffer()) {
            buckets += bucket.count;
        }
        params.add("bucketCount", buckets);
    }
    return out;
}

std::vector<StringParams> EventSourceTable::getConfidenceBucketParams() const
{
    std::vector<StringParams> out;
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto const& [key, entry] : _map) {
        std::string text = "{";
        bool first = true;
        for (ConfidenceData const& bucket : entry.getBuffer()) {
            char confidence[64];
            std::snprintf(confidence, sizeof confidence, "%.6f", bucket.confidence);
            text += (first ? "{" : ",{") + std::to_string(bucket.count) + "," + confidence + "}";
            first = false;
        }
        text += "}";
        StringParams& params = out.emplace_back();
        params.add("device", key.device);
        params.add("forwarder", key.forwarder);
        params.add("source", key.source);
        params.add("discoveredType", key.discoveredType);
        params.add("bucket", text);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Merging confidences

void ConfidenceAccumulator::addSummands(EventSourceTable const& table)
{
    std::lock_guard<std::mutex> lock(table.getMapMutex());
    for (auto const& [key, entry] : table.getEventSourceMap()) {
        _summands[key].push_back({entry.count(), entry.confidence()});
    }
}

void ConfidenceAccumulator::addAggregateSummands(EventSourceTable const& table)
{
    int64_t const current = table.now();
    std::lock_guard<std::mutex> lock(table.getMapMutex());
    for (auto const& [key, entry] : table.getEventSourceMap()) {
        auto const it = _summands.find(key);
        if (it == _summands.end()) {
            _summands[key].push_back({entry.count(), entry.confidence()});
        } else if (entry.inRolloutWindow(current)) {
            it->second.push_back({entry.count(), entry.confidence()});
        }
    }
}

double ConfidenceAccumulator::calculateConfidence(DeviceHostAndForwarder const& key) const
{
    auto const it = _summands.find(key);
    if (it == _summands.end()) {
        return 0.0;
    }
    std::list<ConfidenceData> const& list = it->second;
    if (list.size() == 1 && list.front().confidence == -1.0) {
        return -1.0;
    }
    double sum = 0;
    uint64_t count = 0;
    for (ConfidenceData const& data : list) {
        if (data.confidence >= 0) {
            sum += double(data.count) * data.confidence;
            count += data.count;
        }
    }
    return count == 0 ? -1.0 : sum / double(count);
}

void ConfidenceAccumulator::populateConfidences(EventSourceTable& table) const
{
    for (auto& [key, entry] : table.getEventSourceMap()) {
        entry.setConfidence(calculateConfidence(key));
    }
}

} // namespace zt::lumivane
