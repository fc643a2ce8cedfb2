#pragma once

// The serving side of aggregation to upstream services: one download state per channel that pulls
// rounds from "/decoder" with "agg". This form keeps the per-channel state (who aggregates, with
// what parameters and buffer) and answers a round request with a clear refusal: the stream of
// sessions, meta and packets is not served by this service yet.

#include "ZtCore/StringParams.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zt {

class ChannelNode;
class Decoder;
class ServerManager;
namespace net {
class Message;
}

class NetworkAggregation {
public:
    explicit NetworkAggregation(std::shared_ptr<Decoder> decoder);
    virtual ~NetworkAggregation();

    /// Begins (or begins again) the aggregation of a channel.
    virtual void start(std::shared_ptr<ChannelNode> const& channel, StringParams const& params,
                       std::uint32_t bufferSize);
    /// Fills the response with the channel's next round.
    virtual void next(std::shared_ptr<ChannelNode> const& channel, net::Message& response);
    /// Prepares the following round ahead of the request.
    virtual void preloadNext(std::shared_ptr<ChannelNode> const& channel, net::Message const& request);
    virtual void cancel(std::shared_ptr<ChannelNode> const& channel);
    virtual void onChannelClose(std::uint32_t channel);
    /// One parameter set per aggregating client: its channel, session and connection handles.
    virtual void info(std::shared_ptr<ServerManager> const& root, std::list<StringParams>& clients) const;
    /// Drops the state of channels that are no longer in the tree; their handles, ascending.
    virtual std::vector<std::uint32_t> freeOrphaned(std::shared_ptr<ServerManager> const& root);

private:
    struct Tracker {
        StringParams params;
        std::uint32_t bufferSize = 0;
        std::uint32_t session = 0;
        std::uint32_t connection = 0;
    };

    std::weak_ptr<Decoder> _decoder;
    mutable std::mutex _mutex;
    std::map<std::uint32_t, Tracker> _trackers;
};

} // namespace zt
