#pragma once

// A tree with a "/decoder" node and a channel whose user holds "decoder.manage": requests go
// through the node's message table as a client's would.

#include "ZtDecoderShared/DecoderTree.h"

#include "support/DecoderFixture.h"
#include "support/TreeRequests.h"

#include "ZtDecoderShared/CaptureDevices/CaptureDeviceSyslog.h"
#include "ZtDecoderShared/Decoder.h"

#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/support/TreeChannel.h"

#include <gtest/gtest.h>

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
        auto security = std::make_shared<SecurityContext>("alice", SecurityContext::AUTH_INTERNAL,
                                                          SecurityContext::GroupsSet{},
                                                          std::set<std::string>{"decoder.manage", "everyone"});
        channel = root->addChild<TreeChannel>(std::make_shared<TreeChannel>(security));
        root->defaultConfigInit(StringParams());
        root->finalInit();
    }

    net::Message set(std::string const& path, std::string const& value)
    {
        return sendSet(*channel, key(path), value);
    }

    ConfigNodePtr key(std::string const& path) const { return root->getConfigPath(path, true); }
    StatNodePtr stat(std::string const& name) const { return root->getStatPath("/decoder/stats/" + name, true); }

    net::Message send(net::MsgName const& name, StringParams const& params = {})
    {
        return deliver(requestFor(*node, name, params), name.name());
    }

    /// Delivers a request built by the caller (any data type); the last reply.
    net::Message deliver(net::Message const& request, std::string const& what = {})
    {
        channel->clear();
        net::Message response;
        channel->deliver(node, request, response);
        auto const messages = channel->messages();
        EXPECT_FALSE(messages.empty()) << what;
        return messages.empty() ? net::Message() : messages.back();
    }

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

/// The tree above over a decoder the fixture builds: logs mode, the syslog device beside the null one.
class DecoderCaptureControl : public DecoderFixture {
protected:
    void SetUp() override
    {
        make(CaptureMode::LOGS, true, {}, nullptr, {std::make_shared<modules::CaptureDeviceSyslog>()});
        _shared = std::shared_ptr<Decoder>(std::move(_decoder));
        _tree = std::make_unique<DecoderTree>(CaptureMode::LOGS);
        _tree->node->attachDecoder(_shared);
        _interfaces = _shared->getInterfaces();
        ASSERT_GE(_interfaces.size(), 2u);
    }
    void TearDown() override
    {
        _tree->node->detachDecoder();
        _tree.reset();
        _shared.reset();
        DecoderFixture::TearDown();
    }

    /// Selects the null device's interface, the one that captures nothing.
    void selectNull()
    {
        for (std::size_t i = 0; i < _interfaces.size(); ++i)
            if (_interfaces[i].rfind(CaptureDeviceNull::NULL_NAME, 0) == 0)
                _tree->node->config()->setCaptureSelected(_interfaces[i]);
    }

    std::shared_ptr<Decoder> _shared;
    std::unique_ptr<DecoderTree> _tree;
    std::vector<std::string> _interfaces;
};

} // namespace zt::test
