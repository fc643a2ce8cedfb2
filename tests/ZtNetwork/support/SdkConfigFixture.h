#pragma once

// "/sdk/config" as a configuration stored by an older version leaves it: the query level minutes
// that an account conversion reads. The query interface node itself lives in another component.

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"

#include <optional>
#include <string>

namespace zt::test {

// Adds "/sdk/config" (once) with "query.level.N.minutes" for each level given.
inline FolderNodePtr addSdkConfig(ServerManagerPtr const& root, std::optional<std::string> const& level1,
                                  std::optional<std::string> const& level2 = std::nullopt,
                                  std::optional<std::string> const& level3 = std::nullopt)
{
    FolderNodePtr sdk = root->getChildFolder("sdk", false);
    if (!sdk)
        sdk = root->addChildFolder("sdk");
    FolderNodePtr config = sdk->getChildFolder("config", false);
    if (!config)
        config = sdk->addChildFolder("config");
    int level = 1;
    for (auto const& minutes : {level1, level2, level3}) {
        std::string const key = "query.level." + std::to_string(level++) + ".minutes";
        if (!minutes)
            continue;
        if (ConfigNodePtr const existing = config->getChildConfig(key, false))
            existing->setValue(*minutes, StringParams(), nullptr);
        else
            config->addChildConfig(key, key, *minutes, "sdk.manage", nullptr);
    }
    return config;
}

} // namespace zt::test
