#pragma once

// Where in a session's payload each meta item came from, written to the debug log at the end of
// the session's parse.

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

struct MetaPayloadOffset {
    int32_t stream = 0; ///< 1 first stream, 2 second, 0 neither
    uint32_t start = 0;
    uint32_t end = 0;
};

class MetaPayloadOffsets {
public:
    /// Samples once whether the process log writes debug entries for "Parse".
    MetaPayloadOffsets();
    explicit MetaPayloadOffsets(bool debug) : _debug(debug) {}

    void clear() { _offsets.clear(); }
    void push_back(MetaPayloadOffset const& offset)
    {
        if (_debug) {
            _offsets.push_back(offset);
        }
    }
    void report() const;
    /// The text that report logs.
    std::string text() const;
    std::vector<MetaPayloadOffset> const& offsets() const { return _offsets; }

private:
    bool _debug;
    std::vector<MetaPayloadOffset> _offsets;
};

} // namespace zt
