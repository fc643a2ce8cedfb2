#pragma once

// "/connections": one node per connected client.

#include "ZtNetwork/FolderNode.h"

namespace zt {

class ConnectionsFolder : public FolderNode {
public:
    static constexpr char const* NAME = "connections";
    static constexpr char const* ROLE_CONNECTIONS = "connections.manage";

    ConnectionsFolder() : FolderNode(NAME) {}
};

} // namespace zt
