#pragma once

// "recovery": the bookkeeping of services that aggregate from this one, a folder per aggregating
// device with the values it stores through "setrecov" and reads with "getrecov". At start it
// compares the application's recovery file with its databases: sessions announced earlier that
// are gone are recorded as invalid for every device, and ranges below the oldest stored session
// are dropped.

#include "ZtNetwork/FolderNode.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zt {

class ConfigNode;
class DataApp;
class SdkFolder;

class RecoveryFolder : public FolderNode {
public:
    static constexpr char const* NAME = "recovery";
    /// Session ids of this service that a device must treat as invalid: "A-B" or "A", joined by ",".
    static constexpr char const* SESSIONS_INVALID = "sessions.invalid";
    /// Per local session id of a device, the device's own invalid ranges: "L:A-B", joined by ",".
    static constexpr char const* DEVICE_INVALID_SESSIONS = "device.invalid.sessions";
    static constexpr std::uint32_t VALUE_MAX_LENGTH = 4096;

    /// `role`: the owner's management role; aggregating services may use the messages too.
    explicit RecoveryFolder(std::string role);
    ~RecoveryFolder() override;

    /// The start check, once the application's databases were opened; logs under `module`. The
    /// SDK's cached results are dropped when sessions were found missing (`sdk`, else "/sdk").
    void init(DataApp& app, std::string const& module, std::shared_ptr<SdkFolder> const& sdk);
    std::string const& role() const { return _role; }

    /// The value node of a device's key, made (empty) when either is new.
    std::shared_ptr<ConfigNode> getRecovery(std::string const& device, std::string const& key);
    void setRecovery(std::string const& device, std::string const& key, std::string const& value);

private:
    void onGetRecovery(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onSetRecovery(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    /// Records `range` as invalid for every device that keeps invalid sessions.
    void recordRemoved(DataApp& app, std::string const& range, std::string const& module);
    /// Drops every device's ranges below `first`, the oldest stored session.
    void cleanBelow(std::uint64_t first, std::string const& module);

    std::string _role;
};

} // namespace zt
