#pragma once

// Entry function of the system folder fuzz target: frames from a client are decoded and each
// message is delivered, through a channel that holds "sys.manage", to the node its route names in
// a tree with "/sys": settings with their rules ("set" with any value), "save", "shutdown" with a
// reason and a restart command line, "parmTest" and the messages that answer an error. Every
// request must end in one response; a foreign exception is a finding, and so is a setting left
// holding a value its own rules refuse. The service's files go to a scratch folder. Shared with the
// test that replays its corpus.

#include "FuzzFinding.h"
#include "FuzzRequests.h"
#include "TreeFuzzEntry.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/LogSink.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/SysFolder.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <unistd.h>

namespace zt::fuzz {

namespace detail {

// ZT_ROOT and HOME in one scratch folder of the process while the entry runs.
class SysFuzzScratch {
public:
    SysFuzzScratch() : _root(get("ZT_ROOT")), _home(get("HOME"))
    {
        static std::string const scratch = [] {
            auto const path = std::filesystem::temp_directory_path() / ("zt-sysfuzz-" + std::to_string(::getpid()));
            std::filesystem::create_directories(path / "etc/kestrovane/vg");
            return path.string();
        }();
        setenv("ZT_ROOT", scratch.c_str(), 1);
        setenv("HOME", (scratch + "/home").c_str(), 1);
    }
    ~SysFuzzScratch()
    {
        put("ZT_ROOT", _root);
        put("HOME", _home);
    }
    SysFuzzScratch(SysFuzzScratch const&) = delete;
    SysFuzzScratch& operator=(SysFuzzScratch const&) = delete;

private:
    static std::optional<std::string> get(char const* name)
    {
        char const* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void put(char const* name, std::optional<std::string> const& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    std::optional<std::string> _root;
    std::optional<std::string> _home;
};

} // namespace detail

inline void fuzzSysRequests(std::string const& bytes)
{
    auto const sink = detail::foreignFailureSink();
    detail::SysFuzzScratch const scratch;
    // Handles: root 1, sys 2, stats 3, config 4, tasks 5, the statistics 6 to 25, scheduler 26, the
    // settings 27 to 45 in the order they are created (port 34, ssl.port 35, threads 40), message 46,
    // channel 47.
    ServerManagerPtr const root = ServerManager::create("fuzz");
    auto const sys = root->addChild<SysFolder>(std::make_shared<SysFolder>("fuzz", 50002, "1", "", ""));
    auto const channel = root->addChild<detail::TreeFuzzChannel>(
        std::make_shared<detail::TreeFuzzChannel>(std::set<std::string>{"everyone", SysFolder::ROLE_SYS}));
    root->getStatPath("/sys/stats/config.filename", true)->setValue("fuzz.cfg", StringParams(), nullptr);
    sys->saveSignal().connect([](bool force) { return force; });
    root->defaultConfigInit(StringParams());
    root->finalInit();
    FolderNodePtr const config = root->getFolderPath("/sys/config", true);

    int const foreignBefore = sink->foreign;
    forEachFuzzRequest(bytes, [&](net::Message const& request) {
        detail::deliverAnsweredOnce(*channel, request);
        detail::checkSettingsHold(config, "/sys/config");
    });
    if (sink->foreign != foreignBefore)
        finding("a handler let a foreign exception escape");
}

} // namespace zt::fuzz
