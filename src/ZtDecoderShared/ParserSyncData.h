#pragma once

// One message of the learned device mapping exchange between the parse works and their
// coordinator. Each message carries the future of its sender's next message, so both sides read
// a chain of single-use promises and never wait on each other.

#include <future>
#include <memory>
#include <thread>

namespace zt {

namespace lumivane {
class DeviceMap;
}

struct ParserSyncData;
using ParserSyncDataPtr = std::shared_ptr<ParserSyncData>;
using ParserSyncPromise = std::promise<ParserSyncDataPtr>;
using ParserSyncFuture = std::shared_future<ParserSyncDataPtr>;

struct ParserSyncData {
    ParserSyncData(std::shared_ptr<lumivane::DeviceMap> map, ParserSyncPromise& promise)
        : ParserSyncData(std::move(map), promise, false)
    {
    }
    ParserSyncData(std::shared_ptr<lumivane::DeviceMap> map, ParserSyncPromise& promise, bool notification)
        : _senderThread(std::this_thread::get_id()), _map(std::move(map)), _next(promise.get_future().share()),
          _notification(notification)
    {
    }

    /// Sends one message through `outgoing`: a fresh promise takes its place and carries the
    /// sender's next message.
    static void send(ParserSyncPromise& outgoing, std::shared_ptr<lumivane::DeviceMap> map, bool notification)
    {
        ParserSyncPromise next;
        auto message = std::make_shared<ParserSyncData>(std::move(map), next, notification);
        std::swap(outgoing, next);
        next.set_value(std::move(message));
    }

    /// True when a message waits on `future`; never blocks.
    static bool ready(ParserSyncFuture const& future)
    {
        return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    std::thread::id _senderThread;
    std::shared_ptr<lumivane::DeviceMap> _map;
    ParserSyncFuture _next;
    bool _notification;
};

} // namespace zt
