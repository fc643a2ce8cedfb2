#pragma once

// Entry function of the tree request fuzz target: frames from a client are decoded and each message
// is delivered through a channel with limited rights to the node its route names, in a small tree
// with folders, aliases (one of them a loop), a message that needs a role and statistics of every
// format whose thresholds the client may set (each request is followed by value changes that run the
// threshold check). Every request must end
// in a response; a handler that lets a foreign exception escape is a finding. Shared with the test
// that replays its corpus.

#include "FuzzFinding.h"
#include "FuzzRequests.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/LogSink.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/FrameCodec.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zt::fuzz {

namespace detail {

class TreeFuzzChannel : public ChannelNode {
public:
    explicit TreeFuzzChannel(std::set<std::string> roles = {"everyone"})
        : ChannelNode("chan", "Channel"),
          _security(std::make_shared<SecurityContext>("fuzz", "kestrovane", SecurityContext::GroupsSet{},
                                                      std::move(roles)))
    {
    }
    bool sendResponse(net::Message&) override
    {
        ++responses;
        return true;
    }
    std::shared_ptr<SecurityContext const> getSecurity() const override { return _security; }
    int responses = 0;

private:
    std::shared_ptr<SecurityContext const> _security;
};

// Counts the handler failures that were not the system's exceptions.
class ForeignFailureSink : public LogSink {
public:
    char const* getClassName() const override { return "TreeFuzzSink"; }
    void writeEntry(LogEntry const& entry) override
    {
        if (entry.getModule() == "MessageError")
            ++foreign;
    }
    std::atomic<int> foreign{0};
};

// The one sink of the process, added to the log on first use.
inline std::shared_ptr<ForeignFailureSink> foreignFailureSink()
{
    static auto const sink = [] {
        auto created = std::make_shared<ForeignFailureSink>();
        Log::get()->addSink(created);
        return created;
    }();
    return sink;
}

// Delivers a request; every request is answered exactly once ("mon" on a monitor node aside).
template <class Channel>
void deliverAnsweredOnce(Channel& channel, net::Message const& request)
{
    int const before = channel.responses;
    channel.deliverByRoute(request);
    if (channel.responses != before + 1)
        finding("a request was answered " + std::to_string(channel.responses - before) + " times");
}

// Every setting of the folder still passes its own rules.
inline void checkSettingsHold(FolderNodePtr const& folder, std::string const& path)
{
    for (auto const& [name, child] : folder->getChildren()) {
        auto const setting = std::dynamic_pointer_cast<ConfigNode>(child);
        if (!setting)
            continue;
        try {
            setting->validate();
        } catch (Exception const& e) {
            finding(path + "/" + name + " holds a value its rules refuse: " + e.message());
        }
    }
}

class TreeFuzzLeaf : public ServerNode {
public:
    TreeFuzzLeaf() : ServerNode("stat", "", 0x2200000000000ull)
    {
        registerMessage(
            "secret", "admin", "",
            [](net::Message const&, net::Message&, ChannelNodePtr) { finding("a refused message reached its handler"); },
            0);
    }
    std::string getTypeString() const override { return "leaf"; }
};

} // namespace detail

inline void fuzzTreeRequests(std::string const& bytes)
{
    auto const sink = detail::foreignFailureSink();
    // Handles: root 1, a 2, b 3, stat 4, channel 5.
    ServerManagerPtr const root = ServerManager::create("fuzz");
    FolderNodePtr const a = root->addChildFolder("a");
    a->addChildFolder("b");
    a->addChild(std::make_shared<detail::TreeFuzzLeaf>());
    a->addAlias("loop", "/a/loop/x");
    a->addAlias("up", "../..");
    auto const channel = root->addChild<detail::TreeFuzzChannel>(std::make_shared<detail::TreeFuzzChannel>());
    // Statistics: handles 6 to 12 in the order of the formats.
    std::vector<StatNodePtr> stats;
    for (auto const format : {StatNode::FORMAT_STRING, StatNode::FORMAT_BASE10, StatNode::FORMAT_SIZE,
                              StatNode::FORMAT_DEGREES, StatNode::FORMAT_PERCENT, StatNode::FORMAT_DATETIME,
                              StatNode::FORMAT_BOOLEAN}) {
        std::string const name = StatNode::convertStatFormatToString(format);
        stats.push_back(a->addChildStat(StatNode::Strings(name.c_str(), "", "", "1", "everyone", "everyone", format)));
        stats.back()->finalInit();
    }

    int const foreignBefore = sink->foreign;
    forEachFuzzRequest(bytes, [&](net::Message const& request) {
        detail::deliverAnsweredOnce(*channel, request);
        // Values crossing whatever thresholds the request left behind.
        for (auto const& stat : stats) {
            try {
                for (char const* value : {"0", "-5", "99%", "2 KB", "n/a", "yes", "", "9223372036854775808"})
                    stat->setValue(std::string(value));
                stat->setValue(18446744073709551615ul);
                stat->setValue(-9223372036854775807l - 1);
                stat->setValue(true);
            } catch (Exception const&) {
            }
        }
    });
    if (sink->foreign != foreignBefore)
        finding("a handler let a foreign exception escape");
}

} // namespace zt::fuzz
