#include "ZtLogParse/DeviceMap.h"

#include "ZtLogParse/ReplaceFile.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"

#include <boost/container_hash/hash.hpp>

#include <arpa/inet.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zt::lumivane {

namespace {

char const* const DEVICE_MAP_MODULE = "LogParse-Mapping";

DeviceMap::Devices const& emptyDevices()
{
    static DeviceMap::Devices const devices;
    return devices;
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// An address field is usable when its format is known and, for the address formats, it parses.
bool validAddress(std::string const& format, std::string const& address)
{
    if (address.empty()) {
        return false;
    }
    unsigned char buffer[16];
    if (format == "IPv4") {
        return inet_pton(AF_INET, address.c_str(), buffer) == 1;
    }
    if (format == "IPv6") {
        return inet_pton(AF_INET6, address.c_str(), buffer) == 1;
    }
    return true;
}

std::vector<std::string> splitFields(std::string const& line, char separator)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t const end = line.find(separator, start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return fields;
        }
        start = end + 1;
    }
}

void warnLine(std::string const& origin, size_t lineNumber, std::string const& reason)
{
    Log::log(LogLevel::Warning, DEVICE_MAP_MODULE,
             fi18n("Skipped invalid device mapping in %1%, line %2%: %3%", origin, lineNumber, reason));
}

} // namespace

size_t EventSource::Hash::operator()(EventSource const& source) const
{
    size_t seed = 0;
    boost::hash_combine(seed, source.format);
    boost::hash_combine(seed, source.address);
    boost::hash_combine(seed, source.forwarder);
    return seed;
}

bool DeviceEntry::setLastSeen(int64_t time, bool onlyIfNewer)
{
    if (onlyIfNewer && !(lastSeen() < time)) {
        return false;
    }
    _lastSeen.store(time, std::memory_order_relaxed);
    return true;
}

DeviceMap::Devices& DeviceMap::insert(EventSource const& source)
{
    if (_mappings.empty()) {
        _mappings.reserve(1024);
    }
    return _mappings[source];
}

void DeviceMap::update(EventSource const& source, std::string const& device, int64_t time, bool quiet)
{
    Devices& devices = insert(source);
    for (auto const& entry : devices) {
        if (entry->name() == device) {
            entry->setLastSeen(time, true);
            return;
        }
    }
    devices.push_back(std::make_shared<DeviceEntry>(device, time));
    if (!quiet) {
        _hasNewMappings = true;
    }
}

DeviceMap::Devices const& DeviceMap::find(EventSource const& source) const
{
    auto it = _mappings.find(source);
    return it == _mappings.end() ? emptyDevices() : it->second;
}

bool DeviceMap::mergeDevices(EventSource const& source, Devices const& devices, int64_t time, int64_t maxAge)
{
    bool appended = false;
    Devices* target = nullptr;
    for (auto const& entry : devices) {
        if (entry->expired(time, maxAge)) {
            continue;
        }
        if (target == nullptr) {
            target = &insert(source);
        }
        bool found = false;
        for (auto const& known : *target) {
            if (known->name() == entry->name()) {
                known->setLastSeen(entry->lastSeen(), true);
                found = true;
                break;
            }
        }
        if (!found) {
            target->push_back(entry);
            appended = true;
        }
    }
    if (appended) {
        _hasNewMappings = true;
    }
    return appended;
}

std::shared_ptr<DeviceMap> DeviceMap::filterSeen(DeviceMap const& seen) const
{
    auto result = make();
    for (auto const& [source, devices] : _mappings) {
        Devices const& known = seen.find(source);
        for (auto const& entry : devices) {
            bool found = false;
            for (auto const& k : known) {
                if (k->name() == entry->name()) {
                    k->setLastSeen(entry->lastSeen(), true);
                    found = true;
                    break;
                }
            }
            if (!found) {
                result->insert(source).push_back(entry);
                result->_hasNewMappings = true;
            }
        }
    }
    return result;
}

DeviceMap& DeviceMap::merge(DeviceMap const& other)
{
    for (auto const& [source, devices] : other._mappings) {
        mergeDevices(source, devices, 0, NO_AGE_LIMIT);
    }
    return *this;
}

DeviceMap& DeviceMap::pruneMerge(DeviceMap const& other, int64_t maxAge)
{
    int64_t const time = now();
    for (auto const& [source, devices] : other._mappings) {
        mergeDevices(source, devices, time, maxAge);
    }
    return *this;
}

std::string DeviceMap::filePath(std::string const& location)
{
    return (std::filesystem::path(location) / "lumivane" / "etc" / "devicetbl.csv").string();
}

void DeviceMap::persist(int64_t maxAge) const
{
    ZtAssert(!_persistLocation.empty());
    persist(_persistLocation, maxAge);
}

void DeviceMap::persist(std::string const& location, int64_t maxAge) const
{
    std::string const path = filePath(location);
    std::ostringstream text;
    write(text, maxAge, now());
    try {
        replaceFile(path, text.str());
    } catch (Exception const& e) {
        Log::log(LogLevel::Warning, DEVICE_MAP_MODULE, fi18n("Could not write device mappings to %1%", path) + ": " + e.message());
    }
}

void DeviceMap::write(std::ostream& out, int64_t maxAge, int64_t time) const
{
    for (auto const& [source, devices] : _mappings) {
        std::string fields;
        for (auto const& entry : devices) {
            if (!entry->expired(time, maxAge)) {
                fields += entry->name() + ":" + std::to_string(entry->lastSeen()) + ",";
            }
        }
        if (!fields.empty()) {
            out << source.format << ',' << source.address << ',' << source.forwarder << ',' << fields << '\n';
        }
    }
}

void DeviceMap::load(int64_t maxAge) { load(_persistLocation, maxAge); }

void DeviceMap::load(std::string const& location, int64_t maxAge)
{
    std::string const path = filePath(location);
    std::ifstream in(path);
    if (!in) {
        return;
    }
    read(in, maxAge, now(), path);
}

size_t DeviceMap::read(std::istream& in, int64_t maxAge, int64_t time, std::string const& origin)
{
    size_t skipped = 0;
    size_t lineNumber = 0;
    std::string line;
    // A last line without its line end was cut off while being written.
    while (std::getline(in, line) && !in.eof()) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        auto const fields = splitFields(line, ',');
        if (fields.size() < 4) {
            warnLine(origin, lineNumber, fi18n("too few fields"));
            ++skipped;
            continue;
        }
        EventSource source{fields[0] == "IPv4" || fields[0] == "IPv6" ? fields[0] : "Text", fields[1], fields[2]};
        if (!validAddress(source.format, source.address)) {
            warnLine(origin, lineNumber, fi18n("invalid address '%1%'", fields[1]));
            ++skipped;
            continue;
        }
        Devices devices;
        bool badField = false;
        for (size_t i = 3; i < fields.size(); ++i) {
            if (fields[i].empty() && i + 1 == fields.size()) {
                break; // the trailing separator
            }
            auto const parts = splitFields(fields[i], ':');
            int64_t seen = 0;
            char const* const first = parts.size() == 2 ? parts[1].data() : nullptr;
            char const* const last = first == nullptr ? nullptr : first + parts[1].size();
            auto const parsed = first == nullptr ? std::from_chars_result{nullptr, std::errc::invalid_argument}
                                                 : std::from_chars(first, last, seen);
            if (parts.size() != 2 || parts[0].empty() || parsed.ec != std::errc() || parsed.ptr != last || seen < 0) {
                badField = true;
                continue;
            }
            if (DeviceEntry(parts[0], seen).expired(time, maxAge)) {
                continue;
            }
            bool repeated = false;
            for (auto const& entry : devices) {
                if (entry->name() == parts[0]) {
                    entry->setLastSeen(seen, true);
                    repeated = true;
                }
            }
            if (!repeated) {
                devices.push_back(std::make_shared<DeviceEntry>(parts[0], seen));
            }
        }
        if (badField) {
            warnLine(origin, lineNumber, fi18n("invalid device field"));
            ++skipped;
        }
        if (!devices.empty()) {
            mergeDevices(source, devices, 0, NO_AGE_LIMIT);
        }
    }
    return skipped;
}

std::vector<StringParams> DeviceMap::toStringParams(int64_t maxAge) const
{
    std::vector<StringParams> result;
    int64_t const time = now();
    for (auto const& [source, devices] : _mappings) {
        for (auto const& entry : devices) {
            if (entry->expired(time, maxAge)) {
                continue;
            }
            StringParams params;
            params.add("source", source.address);
            params.add("forwarder", source.forwarder);
            params.add("device", entry->name());
            params.add("lastSeen", ptimeToSimpleString(entry->lastSeen()));
            result.push_back(std::move(params));
        }
    }
    return result;
}

} // namespace zt::lumivane
