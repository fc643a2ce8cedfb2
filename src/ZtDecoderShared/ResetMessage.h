#pragma once

// The "reset" message: an administrator wipes a service's data, index, manifests, statistics, logs
// or configuration; most of the deleting happens at shutdown through the server manager's pending
// data resets, and every reset that does something restarts the process.

#include "ZtCore/StringParams.h"
#include "ZtNetwork/ServerNode.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zt {

class ChannelNode;
class MessageUsage;
namespace net {
class Message;
}

/// What a reset asks of the service's system and logs folders; all of it is only scheduled.
class ResetServices {
public:
    virtual ~ResetServices() = default;
    virtual void setRestartCommandLine(std::string const& commandLine) = 0;
    virtual void resetStatsDb() = 0;
    virtual void resetLogs() = 0;
    virtual void resetConfig() = 0;
    virtual void restart(std::string const& reason) = 0;
};

class ResetMessageBase {
public:
    static constexpr char const* NAME = "reset";
    static constexpr char const* DATA_PARAMETER = "data";
    static constexpr char const* CONFIG_PARAMETER = "config";
    static constexpr char const* LOG_PARAMETER = "log";
    static constexpr char const* INDEX_PARAMETER = "index";
    static constexpr char const* MANIFEST_PARAMETER = "manifest";
    static constexpr char const* FILES_CREATED_AFTER_PARAMETER = "filesCreatedAfter";
    static constexpr char const* COMMAND_LINE_PARAMETER = "cl";
    static constexpr char const* PARSE_STATS_PARAMETER = "parseStats";
    /// Setting the next start's command line is a system setting, whoever may reset data.
    static constexpr char const* COMMAND_LINE_ROLE = "sys.manage";
    static constexpr std::uint32_t VERIFY_WINDOW_MS = 300000;

    ResetMessageBase(ServerNode& folder, ResetServices& services);
    virtual ~ResetMessageBase();

    MessageUsage* getUsage() { return _usage; }
    void onReset(net::Message const& request, net::Message& response, std::shared_ptr<ChannelNode> channel);
    virtual void resetData(bool data, bool index, bool manifest, StringParams const& params) = 0;

    /// The description registered with the message.
    static std::string description();
    /// Whether `verify` lies in the window [now - 300000, now] of the 32-bit tick counter.
    static bool verifyInWindow(std::uint32_t verify, std::uint32_t now);
    /// The parameters as text with the values of password-like parameters (also inside "cl") masked.
    static std::string maskedParameters(StringParams const& params);

    /// Declares the message's parameters on the usage under NAME.
    void declareParameters();

protected:
    ServerNode& _folder;
    MessageUsage* _usage;
    ResetServices& _services;
};

/// Registers "reset" on a folder of type `Folder` (through its addResetMessage) and withdraws it
/// when destroyed.
template <class Folder>
class ResetMessageHandler : public ResetMessageBase {
public:
    ResetMessageHandler(Folder& folder, ResetServices& services) : ResetMessageBase(folder, services), _node(&folder)
    {
        std::string const text = description();
        _node->addResetMessage(NAME, text.c_str(),
                               [this](net::Message const& request, net::Message& response,
                                      std::shared_ptr<ChannelNode> channel) {
                                   onResetHandler(request, response, std::move(channel));
                               });
        declareParameters();
    }
    ~ResetMessageHandler() override { _node->deleteResetMessage(NAME); }

    void onResetHandler(net::Message const& request, net::Message& response, std::shared_ptr<ChannelNode> channel)
    {
        onReset(request, response, std::move(channel));
    }

protected:
    Folder* _node;
};

} // namespace zt
