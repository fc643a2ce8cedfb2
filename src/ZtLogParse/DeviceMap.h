#pragma once

// Learned mappings of event sources (an address with its forwarder) to the log devices that
// recognised their events. Entries are shared between maps, so refreshing a device's last-seen
// time through one map is seen by every map holding it. Persisted as "devicetbl.csv".

#include "ZtCore/StringParams.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <istream>
#include <ostream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zt::lumivane {

/// The key of a learned mapping: the address format name ("IPv4", "IPv6" or "Text"), the
/// address text and the forwarder.
struct EventSource {
    std::string format;
    std::string address;
    std::string forwarder;

    bool operator==(EventSource const& other) const = default;
    struct Hash {
        size_t operator()(EventSource const& source) const;
    };
};

class DeviceEntry {
public:
    DeviceEntry(std::string name, int64_t lastSeen) : _name(std::move(name)), _lastSeen(lastSeen) {}
    std::string const& name() const { return _name; }
    int64_t lastSeen() const { return _lastSeen.load(std::memory_order_relaxed); }
    bool expired(int64_t now, int64_t maxAge) const { return maxAge < now - lastSeen(); }
    /// Stores the time unless `onlyIfNewer` and it is not newer; whether it stored.
    bool setLastSeen(int64_t time, bool onlyIfNewer);

private:
    std::string _name;
    std::atomic<int64_t> _lastSeen;
};

using DeviceEntryPtr = std::shared_ptr<DeviceEntry>;

class DeviceMap {
public:
    using Devices = std::vector<DeviceEntryPtr>;
    using Mappings = std::unordered_map<EventSource, Devices, EventSource::Hash>;
    /// Mappings without a known age limit.
    static constexpr int64_t NO_AGE_LIMIT = INT64_MAX / 2;

    DeviceMap() = default;
    explicit DeviceMap(std::string persistLocation) : _persistLocation(std::move(persistLocation)) {}

    static std::shared_ptr<DeviceMap> make() { return std::make_shared<DeviceMap>(); }
    static std::shared_ptr<DeviceMap> make(std::string const& persistLocation)
    {
        return std::make_shared<DeviceMap>(persistLocation);
    }

    /// Number of event sources.
    size_t size() const { return _mappings.size(); }
    bool empty() const { return _mappings.empty(); }
    bool hasNewMappings() const { return _hasNewMappings; }
    std::string const& persistLocation() const { return _persistLocation; }
    Mappings const& mappings() const { return _mappings; }

    /// Records that `device` recognised the source at `time`; a new device raises the
    /// new-mappings flag unless quiet.
    void update(EventSource const& source, std::string const& device, int64_t time, bool quiet = false);
    /// The devices of a source; empty when unknown.
    Devices const& find(EventSource const& source) const;
    /// The mappings of this map that `seen` lacks; known ones refresh `seen`'s times instead.
    std::shared_ptr<DeviceMap> filterSeen(DeviceMap const& seen) const;
    DeviceMap& merge(DeviceMap const& other);
    /// Merges the other's devices that are not older than `maxAge` seconds.
    DeviceMap& pruneMerge(DeviceMap const& other, int64_t maxAge);

    /// The file below a persist location.
    static std::string filePath(std::string const& location);
    /// Writes the file below the persist location through a temporary file, so a failed write
    /// keeps the previous one. Failures are logged.
    void persist(int64_t maxAge) const;
    void persist(std::string const& location, int64_t maxAge) const;
    /// Reads the file below the persist location; a missing file changes nothing.
    void load(int64_t maxAge);
    void load(std::string const& location, int64_t maxAge);
    /// Reads mapping lines; a bad line or device field is skipped with a warning naming its
    /// line, the rest is kept. Returns the number of lines skipped.
    size_t read(std::istream& in, int64_t maxAge, int64_t now, std::string const& origin);
    /// One line per source with devices not expired at `now`.
    void write(std::ostream& out, int64_t maxAge, int64_t now) const;
    std::vector<StringParams> toStringParams(int64_t maxAge) const;

private:
    Devices& insert(EventSource const& source);
    bool mergeDevices(EventSource const& source, Devices const& devices, int64_t now, int64_t maxAge);

    Mappings _mappings;
    bool _hasNewMappings = false;
    std::string _persistLocation;
};

using DeviceMapPtr = std::shared_ptr<DeviceMap>;

} // namespace zt::lumivane
