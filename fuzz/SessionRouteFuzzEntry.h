#pragma once

// Entry function of the session route fuzz target: frames from a client are decoded and each
// request is handed to a logged-in session the way its connection does, so that the route and its
// offset, both chosen by the client, walk session, channels and targets. Nothing may crash or
// assert, and a message the session's roles refuse must never reach its handler. Shared with the
// test that replays its corpus.

#include "FuzzFinding.h"
#include "FuzzRequests.h"

#include "ZtCore/Exception.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/FrameCodec.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SessionNode.h"

#include <memory>
#include <string>
#include <vector>

namespace zt::fuzz {

namespace detail {

class RouteFuzzTarget : public ServerNode {
public:
    RouteFuzzTarget() : ServerNode("target", "", 0x1000000000ull)
    {
        registerMessage(
            "touch", "fuzz.owner", "",
            [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
                request.reply(response);
                response.setResponse("done");
                sendResponse(channel, response);
            },
            0);
        registerMessage(
            "secret", "admin", "",
            [](net::Message const&, net::Message&, ChannelNodePtr) { finding("a refused message reached its handler"); },
            0);
    }
    std::string getTypeString() const override { return "target"; }
};

} // namespace detail

inline void fuzzSessionRoutes(std::string const& bytes)
{
    // Handles: root 1, target 2, session 3, its channels folder 4, a channel 5 to the target; a
    // second session 6 with folder 7 and channel 8.
    ServerManagerPtr const root = ServerManager::create("fuzz");
    root->addChild(std::make_shared<detail::RouteFuzzTarget>());
    auto makeSession = [&](char const* user) {
        auto const security =
            std::make_shared<SecurityContext>(user, "kestrovane", SecurityContext::GroupsSet{},
                                              std::set<std::string>{std::string(user) + ".owner", "everyone"});
        auto const session = root->addChild<SessionNode>(
            std::make_shared<SessionNode>(user, "kestrovane", StringParams(), std::vector<std::uint32_t>{9},
                                          security));
        session->addChannel(2, "");
        return session;
    };
    auto const session = makeSession("fuzz");
    makeSession("other");

    forEachFuzzRequest(bytes, [&](net::Message const& request) {
        if (request.getRoute().size() < 2)
            return;
        // As the connection hands it on: at the session's place in the route, whatever the
        // client said.
        request.setRouteOffset(1);
        net::Message response;
        try {
            session->onMessage(request, response, nullptr);
        } catch (Exception const&) {
            finding("an error escaped the session instead of becoming a response");
        }
    });
}

} // namespace zt::fuzz
