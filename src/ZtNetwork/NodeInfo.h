#pragma once

// The description of one management-tree node sent in "info" replies, folder listings and monitor
// notifications: handles, type bits, names, path and, for value nodes, the value and its range.

#include <cstdint>
#include <list>
#include <string>

namespace zt::net {

class NodeInfo {
public:
    // nodeType bits the record and its readers depend on.
    static constexpr std::uint64_t HasRange = 0x20;
    static constexpr std::uint64_t RangeWithheld = 0x4000;
    static constexpr std::uint64_t ValueWithheld = 0x8000;
    // The smallest record on the wire: two handles, the type and three empty strings.
    static constexpr std::size_t MinWireSize = 4 + 4 + 8 + 3 * 4;

    void reset() { *this = NodeInfo(); }

    // Binary form; `name` never travels and is derived from `path` on reading. Without HasRange,
    // `low` and `high` are emptied and not sent.
    template <class Archive>
    void serialize(Archive& archive, unsigned int version);

    // The part of `path` after its last '/', empty when there is none or it ends the path.
    static std::string nameFromPath(std::string const& path);

    std::uint32_t handle = 0;
    std::uint32_t parentHandle = 0;
    std::string name;
    std::string display;
    std::string path;
    std::uint64_t nodeType = 0;
    std::string value;
    std::string low;
    std::string high;

    friend bool operator==(NodeInfo const&, NodeInfo const&) = default;
};

using NodeInfoList = std::list<NodeInfo>;

} // namespace zt::net
