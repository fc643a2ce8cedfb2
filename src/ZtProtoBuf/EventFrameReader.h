#pragma once

// Splits the byte stream of a collector's event connection into events: each is a 4-byte
// big-endian length followed by that many bytes of a serialised Event.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt {

class EventFrameReader {
public:
    // The most payload bytes a stored log record holds for one event.
    static constexpr std::size_t MAX_EVENT_SIZE = 65496;

    explicit EventFrameReader(std::size_t maxEventSize = MAX_EVENT_SIZE) : _maxEventSize(maxEventSize) {}

    // Adds received bytes. Invalidates the view last returned by next().
    void feed(void const* data, std::size_t size);

    // The next complete event, in arrival order; false when more bytes are needed. An event
    // longer than the maximum is refused whole (its bytes are skipped and counted in
    // refused()), never cut: a cut event no longer parses. The view stays valid until the
    // next call of feed() or next().
    bool next(std::string_view& event);

    // Drops any partial frame, e.g. when the connection is closed.
    void reset();

    // True when no partial frame is pending.
    bool idle() const { return _skip == 0 && _pos == _buffer.size(); }

    uint64_t events() const { return _events; }
    uint64_t refused() const { return _refused; }
    uint64_t refusedBytes() const { return _refusedBytes; }
    std::size_t maxEventSize() const { return _maxEventSize; }

private:
    void compact();

    std::size_t _maxEventSize;
    std::string _buffer;
    std::size_t _pos = 0;   // start of the unread bytes in _buffer
    uint64_t _skip = 0;     // bytes of a refused event still to drop
    uint64_t _events = 0;
    uint64_t _refused = 0;
    uint64_t _refusedBytes = 0;
};

} // namespace zt
