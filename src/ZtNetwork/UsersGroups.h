#pragma once

// Roles and groups of the users tree: "/users/roles" (one read-only node per role that the service
// knows), "/users/groups" (one setting per group whose value is its role list, with "add" and
// "delete" and the built-in groups), and an account's "groups" setting. No change may leave the
// service without an account that holds "users.manage".

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerNodeFactory.h"

#include <string>

namespace zt {

inline constexpr char const* FOLDER_GROUPS = "groups";
inline constexpr char const* FOLDER_ROLES = "roles";

class RolesFolder : public FolderNode {
public:
    RolesFolder();

    void onTreeAdd(ServerManagerPtr const& manager) override;
    // Registers a role; the first description of a name stays.
    void addRole(std::string const& name, std::string const& description);
    bool hasRole(std::string const& name) const;
};

// One group: its value is the role list.
class GroupConfig : public ConfigNode {
public:
    static constexpr std::uint32_t MAX_LENGTH = 8192;

    GroupConfig(std::string const& name, std::string const& roles);

    using ConfigNode::setValue;
    // With a channel (a "set"), every role must be registered; no change may leave the service
    // without a group, nor an account, holding "users.manage".
    bool setValue(std::string const& value, StringParams const& params, ChannelNodePtr channel) override;
};

// An account's "groups": every group must exist, and the change may not leave the service without
// an account holding "users.manage".
class UserGroupsConfig : public ConfigNode {
public:
    UserGroupsConfig(std::string const& value, std::string const& readRoles, std::string const& writeRoles);

    using ConfigNode::setValue;
    bool setValue(std::string const& value, StringParams const& params, ChannelNodePtr channel) override;
    // The checks of setValue alone.
    void check(std::string const& value) const;
    // The value stored without checks; the caller checked the whole change it belongs to.
    bool store(std::string const& value);
};

class GroupsFolder : public FolderNode {
public:
    static constexpr char const* GROUP_ADMIN = "Administrators";
    static constexpr char const* GROUP_OPERATOR = "Operators";
    static constexpr char const* GROUP_ANALYST = "Analysts";
    static constexpr char const* GROUP_SOC_MANAGERS = "SOC_Managers";
    static constexpr char const* GROUP_MALWARE_ANALYST = "Malware_Analysts";
    static constexpr char const* GROUP_AGGREGATION = "Aggregation";
    static constexpr char const* GROUP_DPO = "Data_Privacy_Officers";
    static constexpr char const* GROUP_DPO_ROLES =
        "sys.manage,users.manage,sdk.meta,sdk.content,sdk.packets,sdk.manage,logs.manage,database.manage,index.manage";
    static constexpr char const* GROUP_CONTENT_ADMIN = "Reporting_Engine_Content_Administrators";

    GroupsFolder();

    void onTreeAdd(ServerManagerPtr const& manager) override;
    void defaultConfigInit(StringParams const& params) override;
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;

    std::shared_ptr<GroupConfig> createGroup(std::string const& name, std::string const& roles);
    void addRoleIfRoleExists(std::string newRole, std::string existingRole);
    void createContentAdminGroup(std::shared_ptr<RolesFolder> const& roles);

private:
    void onAdd(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onDelete(net::Message const& request, net::Message& response, ChannelNodePtr channel);

    // The built-in groups are made once per folder.
    bool _defaultsDone = false;
};

class GroupNodeFactory : public ServerNodeFactory {
public:
    ServerNodePtr create(XmlElement const& element, KestrovaneVersion const& version) override;
};

class UserGroupsNodeFactory : public ServerNodeFactory {
public:
    ServerNodePtr create(XmlElement const& element, KestrovaneVersion const& version) override;
};

} // namespace zt
