#pragma once

// Queues of subscribers by event number (a header literal's token id). Fixed subscribers, added
// before initialize, are delivered by the first report of their event; dynamic ones wait in a ring
// behind them and are delivered by a later report. A full ring drops its oldest pending entry and
// counts the drop.

#include "ZtCore/Assert.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace zt {

template <class Value>
class EventTable {
public:
    void addEvent(std::size_t event, Value const& value)
    {
        ZtAssert(_queueSize == 0);
        if (_queues.size() <= event)
            _queues.resize(event + 1);
        _queues[event].fixed.push_back(value);
    }

    // The ring holds ringSize - 1 pending dynamic subscribers per event.
    void initialize(std::size_t events, std::size_t ringSize)
    {
        ZtAssert(_queues.size() <= events && _queueSize == 0 && ringSize > 1);
        _queues.resize(events);
        _queueSize = ringSize;
        _initial.clear();
        for (auto& queue : _queues) {
            _initial.push_back(State{!queue.fixed.empty(), 0, 0});
            queue.ring.resize(ringSize);
        }
        _state = _initial;
    }

    // Outputs the pending subscribers of the event, fixed ones first; whether there were any.
    template <class Output>
    bool onEvent(std::size_t event, Output out)
    {
        if (event >= _queues.size())
            return false;
        auto& state = _state[event];
        auto const& queue = _queues[event];
        bool any = false;
        if (state.fixedPending) {
            for (auto const& value : queue.fixed)
                *out++ = value;
            state.fixedPending = false;
            any = true;
        }
        while (state.read != state.write) {
            *out++ = queue.ring[state.read];
            state.read = advance(state.read);
            any = true;
        }
        return any;
    }

    void updateEvent(std::size_t event, Value const& value)
    {
        ZtAssert(event < _queues.size());
        auto& state = _state[event];
        _queues[event].ring[state.write] = value;
        state.write = advance(state.write);
        if (state.write == state.read) {
            state.read = advance(state.read);
            ++_drops;
        }
    }

    void resetState() { _state = _initial; }
    std::size_t queueSize() const { return _queueSize; }
    // Pending subscribers dropped because a ring was full, since the table was made.
    std::uint64_t drops() const { return _drops; }

private:
    struct Queue {
        std::vector<Value> fixed;
        std::vector<Value> ring;
    };
    struct State {
        bool fixedPending;
        std::size_t read;
        std::size_t write;
    };

    std::size_t advance(std::size_t position) const { return position + 1 == _queueSize ? 0 : position + 1; }

    std::vector<State> _state;
    std::vector<State> _initial;
    std::vector<Queue> _queues;
    std::size_t _queueSize = 0;
    std::uint64_t _drops = 0;
};

} // namespace zt
