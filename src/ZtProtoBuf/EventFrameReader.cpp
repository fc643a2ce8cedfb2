#include "ZtProtoBuf/EventFrameReader.h"

#include <algorithm>

namespace zt {

void EventFrameReader::feed(void const* data, std::size_t size)
{
    auto bytes = static_cast<char const*>(data);
    // The rest of a refused event is dropped before it is ever buffered.
    if (_skip != 0 && _pos == _buffer.size()) {
        auto n = static_cast<std::size_t>(std::min<uint64_t>(_skip, size));
        _skip -= n;
        bytes += n;
        size -= n;
    }
    compact();
    _buffer.append(bytes, size);
}

bool EventFrameReader::next(std::string_view& event)
{
    for (;;) {
        std::size_t avail = _buffer.size() - _pos;
        if (_skip != 0) {
            auto n = static_cast<std::size_t>(std::min<uint64_t>(_skip, avail));
            _skip -= n;
            _pos += n;
            if (_skip != 0) {
                compact();
                return false;
            }
            continue;
        }
        if (avail < 4) {
            compact();
            return false;
        }
        auto p = reinterpret_cast<unsigned char const*>(_buffer.data() + _pos);
        uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        if (length > _maxEventSize) {
            ++_refused;
            _refusedBytes += length;
            _pos += 4;
            _skip = length;
            continue;
        }
        if (avail - 4 < length) {
            compact();
            return false;
        }
        event = std::string_view(_buffer.data() + _pos + 4, length);
        _pos += 4 + std::size_t(length);
        ++_events;
        return true;
    }
}

void EventFrameReader::reset()
{
    _buffer.clear();
    _pos = 0;
    _skip = 0;
}

void EventFrameReader::compact()
{
    if (_pos == 0)
        return;
    _buffer.erase(0, _pos);
    _pos = 0;
}

} // namespace zt
