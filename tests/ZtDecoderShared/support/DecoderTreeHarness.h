#pragma once

// "/decoder" in a tree of its own, finalised as a service with first-start defaults, and a channel
// that holds "decoder.manage" through which the tests send its messages.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/support/TreeChannel.h"

#include "support/DecoderFixture.h"
#include "support/TreeRequests.h"

#include "ZtDecoderShared/CaptureDevices/CaptureDeviceSyslog.h"
#include "ZtDecoderShared/Decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zt::test {

struct DecoderTree {
    explicit DecoderTree(CaptureMode mode, char const* service = "logdecoder")
    {
        root = ServerManager::create(service);
        node = std::make_shared<DecoderFolder>(mode, service);
        root->addChild(node);
        channel = addChannel("alice");
        root->defaultConfigInit(StringParams());
        root->finalInit();
    }

    /// As the service starts: the stored configuration loaded by `load` (the first-start defaults
    /// without it), then the decoder attached, then the final initialisation.
    DecoderTree(CaptureMode mode, std::shared_ptr<Decoder> const& decoder,
                std::function<void(DecoderTree&)> const& load = {}, char const* service = "logdecoder")
    {
        root = ServerManager::create(service);
        node = std::make_shared<DecoderFolder>(mode, service);
        root->addChild(node);
        channel = addChannel("alice");
        if (load)
            load(*this);
        else
            root->defaultConfigInit(StringParams());
        node->attachDecoder(decoder);
        root->finalInit();
    }

    /// Another client's channel with the decoder's role.
    std::shared_ptr<TreeChannel> addChannel(std::string const& user)
    {
        auto security = std::make_shared<SecurityContext>(user, SecurityContext::AUTH_INTERNAL,
                                                          SecurityContext::GroupsSet{},
                                                          std::set<std::string>{"decoder.manage", "everyone"});
        return root->addChild<TreeChannel>(std::make_shared<TreeChannel>(security));
    }

    net::Message set(std::string const& path, std::string const& value) { return sendSet(*channel, key(path), value); }

    ConfigNodePtr key(std::string const& path) const { return root->getConfigPath(path, true); }
    StatNodePtr stat(std::string const& name) const { return root->getStatPath("/decoder/stats/" + name, true); }

    net::Message send(net::MsgName const& name, StringParams const& params = {})
    {
        return sendOn(*channel, requestFor(*node, name, params));
    }

    /// The last answer `on` received to `request` (an empty message when none came).
    net::Message sendOn(TreeChannel& on, net::Message const& request)
    {
        on.clear();
        net::Message response;
        on.deliver(node, request, response);
        auto const messages = on.messages();
        EXPECT_FALSE(messages.empty()) << request.getMsg().name();
        return messages.empty() ? net::Message() : messages.back();
    }

    /// Delivers a request built by the caller (any data type) on the tree's channel; the last reply.
    net::Message deliver(net::Message const& request) { return sendOn(*channel, request); }

    static std::string text(net::Message const& message)
    {
        std::string value;
        if (message.isError())
            return message.getErrorString();
        message.getResponse(value);
        return value;
    }

    ServerManagerPtr root;
    DecoderFolderPtr node;
    std::shared_ptr<TreeChannel> channel;
};

/// A log decoder's "/decoder" with a set-up decoder attached (import, null and syslog devices).
class DecoderNodeWithDecoder : public DecoderFixture {
protected:
    template <class D = Decoder>
    void makeAttached()
    {
        make<D>(CaptureMode::LOGS, true, {}, nullptr, {std::make_shared<modules::CaptureDeviceSyslog>()});
        _shared = std::shared_ptr<Decoder>(std::move(_decoder));
        _tree = std::make_unique<DecoderTree>(CaptureMode::LOGS);
        _tree->node->attachDecoder(_shared);
    }
    void TearDown() override
    {
        if (_tree)
            _tree->node->detachDecoder();
        _tree.reset();
        _shared.reset();
        DecoderFixture::TearDown();
    }

    std::shared_ptr<Decoder> _shared;
    std::unique_ptr<DecoderTree> _tree;
};

/// The tree above over an attached decoder, with its interfaces: the syslog device beside the null one.
class DecoderCaptureControl : public DecoderNodeWithDecoder {
protected:
    void SetUp() override
    {
        makeAttached();
        _interfaces = _shared->getInterfaces();
        ASSERT_GE(_interfaces.size(), 2u);
    }

    /// Selects the null device's interface, the one that captures nothing.
    void selectNull()
    {
        for (std::size_t i = 0; i < _interfaces.size(); ++i)
            if (_interfaces[i].rfind(CaptureDeviceNull::NULL_NAME, 0) == 0)
                _tree->node->config()->setCaptureSelected(_interfaces[i]);
    }

    std::vector<std::string> _interfaces;
};

/// Pools small enough for a decoder that `init` builds in a test.
inline void useSmallPools(DecoderTree& tree)
{
    for (auto const& [key, value] : {std::pair{"parse.threads", "1"}, {"pool.packet.pages", "32"},
                                     {"pool.packet.page.size", "4"}, {"pool.session.pages", "1000"},
                                     {"pool.session.page.size", "4"}, {"assembler.session.pool", "1000"}})
        ASSERT_FALSE(tree.set(std::string("/decoder/config/") + key, value).isError()) << key;
}

} // namespace zt::test
