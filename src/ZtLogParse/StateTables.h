#pragma once

// Queues of subscribers by event number (a header literal's token id). Fixed subscribers, added
// before initialize, are delivered by the first report of their event; dynamic ones wait in a ring
// behind them and are delivered by a later report. A full ring drops its oldest pending entry and
// counts the drop.

#include "ZtCore/Assert.h"

#include <algorithm>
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

    // Every event's ring holds ringSize - 1 pending dynamic subscribers.
    void initialize(std::size_t events, std::size_t ringSize)
    {
        initialize(std::vector<std::size_t>(events, ringSize));
    }

    // A ring size per event, so that each ring can hold every subscriber that may wait for it.
    void initialize(std::vector<std::size_t> const& ringSizes)
    {
        ZtAssert(_queues.size() <= ringSizes.size() && _queueSize == 0);
        _queues.resize(ringSizes.size());
        _initial.clear();
        for (std::size_t event = 0; event < _queues.size(); ++event) {
            ZtAssert(ringSizes[event] > 1);
            _queueSize = std::max(_queueSize, ringSizes[event]);
            _initial.push_back(State{!_queues[event].fixed.empty(), 0, 0});
            _queues[event].ring.resize(ringSizes[event]);
        }
        _queueSize = std::max<std::size_t>(_queueSize, 2);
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
            state.read = advance(queue, state.read);
            any = true;
        }
        return any;
    }

    void updateEvent(std::size_t event, Value const& value)
    {
        ZtAssert(event < _queues.size());
        auto& state = _state[event];
        auto& queue = _queues[event];
        queue.ring[state.write] = value;
        state.write = advance(queue, state.write);
        if (state.write == state.read) {
            state.read = advance(queue, state.read);
            ++_drops;
        }
    }

    void resetState() { _state = _initial; }
    // The largest ring.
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

    static std::size_t advance(Queue const& queue, std::size_t position)
    {
        return position + 1 == queue.ring.size() ? 0 : position + 1;
    }

    std::vector<State> _state;
    std::vector<State> _initial;
    std::vector<Queue> _queues;
    std::size_t _queueSize = 0;
    std::uint64_t _drops = 0;
};

} // namespace zt
