#pragma once

// Named numbers, texts and records exchanged between the pipeline threads and
// the management threads. Every item has its own lock and a modified flag that a
// clearing read resets, so a unit's sync step can pick up changed settings.

#include "ZtCore/Exception.h"

#include <boost/thread/mutex.hpp>

#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zt {

class StateData {
public:
    enum Type : uint32_t { Number = 0, Text = 1, Record = 2 };

    StateData(std::string name, std::string description, uint64_t initial);
    StateData(std::string name, std::string description, std::string initial);
    virtual ~StateData() = default;

    /// Copies the modified flag only; names, values and the lock stay.
    StateData& operator=(StateData const& other);
    StateData(StateData const&) = delete;

    std::string const& getName() const { return _name; }
    std::string const& getDescription() const { return _description; }
    uint32_t type() const { return _type; }
    bool modified() const { return _modified; }
    bool isNum() const { return _type == Number; }
    bool isString() const { return _type == Text; }

    /// Reads the item (a text item parses its text as a number); a record
    /// item leaves `out` unchanged. `clear` resets the modified flag.
    void get(uint64_t& out, bool clear);
    void get(uint32_t& out, bool clear);
    /// A number item appends its decimal text; a text item assigns.
    void get(std::string& out, bool clear);

    void set(uint64_t value);
    void set(std::string const& value);

    template <class T>
    void get(T& out, bool clear)
    {
        T* record = recordOf<T>();
        boost::mutex::scoped_lock lock(_lock);
        out = *record;
        if (clear) {
            _modified = false;
        }
    }

    template <class T>
    void set(T const& value)
    {
        T* record = recordOf<T>();
        boost::mutex::scoped_lock lock(_lock);
        if (&value == record) {
            return;
        }
        bool differs = true;
        if constexpr (std::equality_comparable<T>) {
            differs = !(value == *record);
        }
        if (differs) {
            *record = value;
            _modified = true;
        }
    }

    /// Lets the caller update the record in place under the item's lock; a
    /// true answer marks the item modified.
    template <class T>
    void lockedCallback(std::function<bool(T&)> const& callback)
    {
        T* record = recordOf<T>();
        boost::mutex::scoped_lock lock(_lock);
        if (callback(*record)) {
            _modified = true;
        }
    }

protected:
    /// A record item; only subclasses that carry the record use it.
    StateData(std::string name, std::string description);

private:
    template <class T>
    T* recordOf()
    {
        T* record = _type == Record ? dynamic_cast<T*>(this) : nullptr;
        if (record == nullptr) {
            throwInvalidType();
        }
        return record;
    }
    [[noreturn]] static void throwInvalidType();

    std::string _name;
    std::string _description;
    uint32_t _type;
    // Read without the lock by modified(): a sync step asks it of every entry it watches.
    std::atomic<bool> _modified{true};
    uint64_t _number;
    std::string _text;
    boost::mutex _lock;
};

/// The registry: handles are 1-based positions and stay valid for its life.
/// Items are registered before the pipeline threads start; lookups take no
/// registry lock.
class StateManager {
public:
    StateManager() = default;
    StateManager(StateManager const&) = delete;
    StateManager& operator=(StateManager const&) = delete;

    uint64_t add(std::string const& name, std::string const& description, uint64_t initial);
    uint64_t add(std::string const& name, std::string const& description, std::string const& initial);

    /// Registers a record item of class T, built from name and description.
    template <class T>
    uint64_t add(std::string const& name, std::string const& description)
    {
        return append(std::unique_ptr<StateData>(new T(name, description)));
    }

    StateData* get(uint64_t handle) const;
    void get(uint64_t handle, uint64_t& out, bool clear) const { get(handle)->get(out, clear); }
    void get(uint64_t handle, uint32_t& out, bool clear) const { get(handle)->get(out, clear); }
    void get(uint64_t handle, std::string& out, bool clear) const { get(handle)->get(out, clear); }
    void set(uint64_t handle, uint64_t value) const { get(handle)->set(value); }
    void set(uint64_t handle, std::string const& value) const { get(handle)->set(value); }
    bool modified(uint64_t handle) const { return get(handle)->modified(); }

    size_t size() const { return _items.size(); }

private:
    uint64_t append(std::unique_ptr<StateData> item);

    std::vector<std::unique_ptr<StateData>> _items;
    boost::mutex _mutex;
};

/// Five time counters with element-wise arithmetic; the fifth is the total of
/// the time recorded. T is a signed 64-bit number (a snapshot) or its atomic
/// form (the live counters of a running thread).
template <class T>
struct GeneralTimeCounts {
    static constexpr size_t COUNT = 5;
    std::array<T, COUNT> counts{};

    GeneralTimeCounts() { for (auto& c : counts) c = 0; }

    template <class U>
    GeneralTimeCounts(GeneralTimeCounts<U> const& other) { *this = other; }

    template <class U>
    GeneralTimeCounts& operator=(GeneralTimeCounts<U> const& other)
    {
        for (size_t i = 0; i < COUNT; ++i) {
            counts[i] = static_cast<int64_t>(other.counts[i]);
        }
        return *this;
    }

    GeneralTimeCounts(GeneralTimeCounts const& other) { *this = other; }
    GeneralTimeCounts& operator=(GeneralTimeCounts const& other)
    {
        for (size_t i = 0; i < COUNT; ++i) {
            counts[i] = static_cast<int64_t>(other.counts[i]);
        }
        return *this;
    }

    T& operator[](size_t i) { return counts[i]; }
    T const& operator[](size_t i) const { return counts[i]; }

    template <class U>
    GeneralTimeCounts& operator+=(GeneralTimeCounts<U> const& other)
    {
        for (size_t i = 0; i < COUNT; ++i) {
            counts[i] += static_cast<int64_t>(other.counts[i]);
        }
        return *this;
    }
};

inline GeneralTimeCounts<int64_t> operator-(GeneralTimeCounts<int64_t> const& a, GeneralTimeCounts<int64_t> const& b)
{
    GeneralTimeCounts<int64_t> result;
    for (size_t i = 0; i < GeneralTimeCounts<int64_t>::COUNT; ++i) {
        result.counts[i] = a.counts[i] - b.counts[i];
    }
    return result;
}

} // namespace zt
