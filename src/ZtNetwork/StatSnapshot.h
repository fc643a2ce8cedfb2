#pragma once

// One record of the statistics history: (stat path, value) pairs sorted by path, and "time" in
// seconds since 1970. Each value carries a changed mark: a store file keeps only the marked values
// of a record, named by 16-bit ids from a table in the file's header block.

#include "ZtData/ObjectStore/ObjectStoreSerializer.h"
#include "ZtStream/Archive.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zt {

class StatSnapshot {
public:
    struct StatValue {
        std::string value;
        bool changed = true;
    };
    using StatPair = std::pair<std::string, StatValue>;
    struct StatPairLessThan {
        bool operator()(StatPair const& a, StatPair const& b) const { return a.first < b.first; }
    };
    static constexpr std::size_t MAX_STATS = 65535;
    static constexpr char const* TIME = "time";

    std::vector<StatPair>& getStats() { return _stats; }
    std::vector<StatPair> const& getStats() const { return _stats; }
    boost::posix_time::ptime getTime() const;
    // Seconds since 1970 of "time"; 0 without it or when it is not a number.
    std::int64_t getSeconds() const;
    void setTime(boost::posix_time::ptime const& time);
    bool getStat(std::string const& name, std::string& value) const;
    bool hasStat(std::string const& name) const;
    // A new value is stored and marked; the same value is marked only when forced. A record that is
    // full drops new names (warning at most every ten seconds).
    void setStat(std::string const& name, std::string const& value, bool force);
    void clear() { _stats.clear(); }
    void clearChanged();

    // The plain form: a pair count, then name and value of each pair.
    template <class A>
    void serialize(A& archive, std::uint32_t)
    {
        std::uint32_t count = static_cast<std::uint32_t>(_stats.size());
        archive & count;
        if (archive.isSaving()) {
            for (auto& pair : _stats) {
                archive & pair.first;
                archive & pair.second.value;
            }
            return;
        }
        _stats.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            StatPair pair;
            archive & pair.first;
            archive & pair.second.value;
            _stats.push_back(std::move(pair));
        }
        std::sort(_stats.begin(), _stats.end(), StatPairLessThan());
    }
    // The same after its byte length.
    template <class A>
    void serializeWithLength(A& archive, std::uint32_t version)
    {
        std::uint32_t length = 4;
        for (auto const& pair : _stats)
            length += static_cast<std::uint32_t>(8 + pair.first.size() + pair.second.value.size());
        archive & length;
        serialize(archive, version);
    }

private:
    std::vector<StatPair> _stats;
    std::chrono::steady_clock::time_point _lastWarning{};
};

struct StatSnapshotLessThan {
    bool operator()(StatSnapshot const& a, StatSnapshot const& b) const { return a.getSeconds() < b.getSeconds(); }
};

// The record and header format of one store file; the store makes one per file.
class StatSnapshotSerializer : public ObjectStoreSerializer<StatSnapshot> {
public:
    static constexpr std::uint16_t HEADER_VERSION = 0;
    static constexpr std::uint32_t MAX_HEADER_LENGTH = 0x40000;
    static constexpr std::uint32_t OBJECT_VERSION = 1;
    static constexpr std::size_t MAX_NAMES = 65535;

    std::shared_ptr<ObjectStoreSerializer<StatSnapshot>> create(
        std::shared_ptr<ObjectStoreSerializer<StatSnapshot>>) const override;
    void setFlags(std::uint32_t) override {}
    void readObject(StatSnapshot& record, Archive& archive, std::uint32_t version) override;
    void writeObject(StatSnapshot const& record, Archive& archive, std::uint32_t version) override;
    void serialize(Archive& archive, std::uint32_t version) override;

    std::size_t names() const { return _ids.size(); }

private:
    // The encoded body of a record; assigns ids to names the table does not hold yet.
    std::string encode(StatSnapshot const& record);

    std::map<std::uint16_t, std::string> _names;
    std::unordered_map<std::string, std::uint16_t> _ids;
    std::uint64_t _headerPos = 0;
    bool _headerKnown = false;
};

} // namespace zt
