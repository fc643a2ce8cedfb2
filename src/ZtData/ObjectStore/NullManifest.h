#pragma once

// The manifest of stores that keep no JSON side file (log and statistics databases, tests).

#include <cstdint>
#include <string>

namespace zt::data {

class NullManifest {
public:
    void reset() {}
    void setFlags(std::uint32_t) {}
    void setStartingId(std::uint64_t) {}
    template <class Object>
    void update(std::uint32_t, Object const&)
    {
    }
    void write(std::string const&, std::string const&, std::int64_t, std::uint64_t, std::uint64_t) {}
};

} // namespace zt::data
