#pragma once

// Small node kinds: a task node that stands for one operation and carries messages only; a monitor
// node that exists to be monitored; and the message monitor "/sys/tasks/message", which sends
// instant messages and system notices to the channels that monitor it.

#include "ZtNetwork/ServerNode.h"

#include <cstdint>
#include <string>

namespace zt {

class TaskNode : public ServerNode {
public:
    static constexpr std::uint64_t TYPE = 0xa010000000000ull;

    TaskNode(std::string name, std::string display) : ServerNode(std::move(name), std::move(display), TYPE) {}
    std::string getTypeString() const override { return "task"; }
};

class MonitorNode : public ServerNode {
public:
    static constexpr std::uint64_t TYPE = 0xb020000000000ull;

    MonitorNode(std::string name, std::string display);
    std::string getTypeString() const override { return "monitor"; }
};

class MessageMonitor : public MonitorNode {
public:
    static constexpr char const* IM = "im";
    static constexpr char const* SYSTEM_SENDER = "SYSTEM";
    // Flags of a system notice.
    static constexpr std::uint32_t FLAG_SYSTEM = 1;

    MessageMonitor();

    // To every monitoring channel, or only to those whose user is exactly `toUser` when it is set.
    void sendIm(std::string const& fromUser, std::string const& text, std::string const& toUser,
                std::uint32_t flags);
    // Only to the monitoring channels of the session with that handle.
    void sendIm(std::string const& fromUser, std::string const& text, std::uint32_t toSession, std::uint32_t flags);

protected:
    virtual void onIm(net::Message const& request, net::Message& response, ChannelNodePtr channel);

private:
    template <class Accept>
    void send(std::string const& fromUser, std::string const& text, std::uint32_t flags, Accept const& accept);
};

} // namespace zt
