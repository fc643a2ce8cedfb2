#pragma once

// Entry function of the persisted command-line fuzz target: the bytes are a ".command-line" file
// (as "shutdown cl=..." leaves it for the next start), read the way the start reads it, and the
// values it names are applied to a tree with "/sys" and "/users" the way the start applies them.
// Reading may end in parameters or one of the system's exceptions; applying never throws, and no
// setting may be left holding a value its own rules refuse. Shared with the test that replays its
// corpus.

#include "FuzzFinding.h"
#include "SysFuzzEntry.h"
#include "TreeFuzzEntry.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtEngine/ZtServer.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolder.h"
#include "ZtNetwork/UsersFolder.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace zt::fuzz {

inline void fuzzCommandLineFile(std::string const& bytes)
{
    detail::SysFuzzScratch const scratch;
    std::string const path = std::string(std::getenv("ZT_ROOT")) + "/etc/kestrovane/vg/fuzz.cfg.command-line";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    StringParams params;
    try {
        ZtServer::loadCommandLineFile(path, params);
    } catch (Exception const&) {
        return;
    }

    ServerManagerPtr const root = ServerManager::create("fuzz");
    UsersFolder::create(root);
    root->addChild(std::make_shared<SysFolder>("fuzz", 50002, "1", "", ""));
    root->getStatPath("/sys/stats/config.filename", true)->setValue("fuzz.cfg", StringParams(), nullptr);
    root->defaultConfigInit(StringParams());
    try {
        ZtServer::applyConfigOverrides(root, params);
    } catch (...) {
        finding("applying the persisted values threw: " + currentExceptionText());
    }
    for (char const* folder : {"/sys/config", "/users/config"}) {
        detail::checkSettingsHold(root->getFolderPath(folder, true), std::string(folder));
    }
}

} // namespace zt::fuzz
