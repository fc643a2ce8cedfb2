#pragma once

// Node factories: when the configuration file names a node the tree does not hold yet, the server
// manager asks its factories in turn to make one from the file's element.

#include "ZtNetwork/ServerNode.h"

#include <string>

namespace zt {

class ServerNodeFactory {
public:
    virtual ~ServerNodeFactory() = default;
    // A new node for an element the factory recognises, else null.
    virtual ServerNodePtr create(XmlElement const& element, KestrovaneVersion const& version) = 0;
};

// Makes configuration values ("instance" = "config") with an empty default and no validation.
class ConfigNodeFactory : public ServerNodeFactory {
public:
    ServerNodePtr create(XmlElement const& element, KestrovaneVersion const& version) override;
};

// Makes folders ("instance" = "folder").
class FolderNodeFactory : public ServerNodeFactory {
public:
    ServerNodePtr create(XmlElement const& element, KestrovaneVersion const& version) override;
};

} // namespace zt
