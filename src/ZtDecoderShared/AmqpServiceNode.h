#pragma once

// An AMQP service link under "/services", to which the decoder's session alerts are attached.
// The link's connection and the sending of alerts over it belong to the messaging service; here
// the node is what subscribers attach to and watch.

#include "ZtNetwork/FolderNode.h"

#include <memory>
#include <string>

namespace zt {

class AmqpServiceNode : public FolderNode {
public:
    explicit AmqpServiceNode(std::string const& name) : FolderNode(name) {}
};

using AmqpServiceNodePtr = std::shared_ptr<AmqpServiceNode>;

} // namespace zt
