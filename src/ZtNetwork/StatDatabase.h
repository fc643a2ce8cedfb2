#pragma once

// The statistics history database of the service. Until its store is built it stays closed: it
// accepts the tree's calls and keeps nothing.

#include <cstdint>
#include <memory>
#include <string>

namespace zt {

class ServerNode;

class StatDatabase {
public:
    bool isOpen() const { return false; }
    // "closed" while no store is open.
    std::string status() const { return isOpen() ? "open" : "closed"; }
    void insertHandle(std::uint32_t, std::shared_ptr<ServerNode> const&) {}
    void removeHandle(std::uint32_t) {}
    void deinit() {}
};

} // namespace zt
