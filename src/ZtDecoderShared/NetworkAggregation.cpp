#include "ZtDecoderShared/NetworkAggregation.h"

#include "ZtDecoderShared/Decoder.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/ClientConnectionNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SessionNode.h"

#include <string>

namespace zt {

NetworkAggregation::NetworkAggregation(std::shared_ptr<Decoder> decoder) : _decoder(std::move(decoder)) {}

NetworkAggregation::~NetworkAggregation() = default;

void NetworkAggregation::start(std::shared_ptr<ChannelNode> const& channel, StringParams const& params,
                               std::uint32_t bufferSize)
{
    Tracker tracker;
    tracker.params = params;
    tracker.bufferSize = bufferSize;
    if (auto const session = channel->getSession()) {
        tracker.session = session->getHandle();
        if (auto const connection = session->getConnection())
            tracker.connection = connection->getHandle();
    }
    std::lock_guard<std::mutex> const lock(_mutex);
    _trackers[channel->getHandle()] = std::move(tracker);
}

void NetworkAggregation::next(std::shared_ptr<ChannelNode> const& channel, net::Message&)
{
    {
        std::lock_guard<std::mutex> const lock(_mutex);
        if (_trackers.find(channel->getHandle()) == _trackers.end())
            ThrowException(LogicError(fi18n("Aggregation has not been started on this channel"), "Decoder", 111),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    ThrowException(LogicError(fi18n("Aggregation rounds are not available yet"), "Decoder", 111), __PRETTY_FUNCTION__,
                   __LINE__);
}

void NetworkAggregation::preloadNext(std::shared_ptr<ChannelNode> const&, net::Message const&) {}

void NetworkAggregation::cancel(std::shared_ptr<ChannelNode> const& channel)
{
    onChannelClose(channel->getHandle());
}

void NetworkAggregation::onChannelClose(std::uint32_t channel)
{
    std::lock_guard<std::mutex> const lock(_mutex);
    _trackers.erase(channel);
}

void NetworkAggregation::info(std::shared_ptr<ServerManager> const&, std::list<StringParams>& clients) const
{
    std::lock_guard<std::mutex> const lock(_mutex);
    for (auto const& [handle, tracker] : _trackers) {
        StringParams client;
        client.add("channel", std::to_string(handle));
        client.add("session", std::to_string(tracker.session));
        client.add("connection", std::to_string(tracker.connection));
        clients.push_back(std::move(client));
    }
}

std::vector<std::uint32_t> NetworkAggregation::freeOrphaned(std::shared_ptr<ServerManager> const& root)
{
    std::vector<std::uint32_t> freed;
    std::lock_guard<std::mutex> const lock(_mutex);
    for (auto it = _trackers.begin(); it != _trackers.end();) {
        ServerNodePtr const node = root ? root->getNode(it->first, false) : nullptr;
        if (node && !node->isOrphaned()) {
            ++it;
            continue;
        }
        freed.push_back(it->first);
        it = _trackers.erase(it);
    }
    return freed;
}

} // namespace zt
