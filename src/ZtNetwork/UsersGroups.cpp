#include "ZtNetwork/UsersGroups.h"

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"

#include "ZtCore/Assert.h"
#include "ZtCore/AuditParams.h"
#include "ZtCore/KestrovaneVersion.h"
#include "ZtCore/Log.h"
#include "ZtCore/Splitter.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <vector>

namespace zt {

namespace {

using GroupsSet = UsersFolder::GroupsSet;

GroupsSet groupsParsed(std::string const& text)
{
    GroupsSet names;
    UsersFolder::parseCommas(text, names);
    return names;
}

std::string groupsJoined(GroupsSet const& names)
{
    std::string text;
    UsersFolder::createDelimitedString(names, text, ",");
    return text;
}

UsersFolderPtr groupsUsers(ServerNode const& node)
{
    UsersFolderPtr const users = UsersFolder::find(std::const_pointer_cast<ServerNode>(node.shared_from_this()));
    if (!users)
        ThrowException(LogicError(fi18n("Server path (%1%) does not exist", "/users"), "Engine", 101),
                       __PRETTY_FUNCTION__, __LINE__);
    return users;
}

} // namespace

// ---- roles

RolesFolder::RolesFolder() : FolderNode(FOLDER_ROLES)
{
    getUsage().setDescription(fi18n("Folder containing all security roles used by the system"));
}

void RolesFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    addChildStat(ROLE_EVERYONE, fi18n("Everyone Role"), roleEveryoneDescription(), ROLE_EVERYONE, "");
    addChildStat(ROLE_OWNER, fi18n("Owner Role"), roleOwnerDescription(), ROLE_EVERYONE, "");
}

void RolesFolder::addRole(std::string const& name, std::string const& description)
{
    ZtAssert(name != ROLE_INHERIT);
    TreeLock const lock(_treeMutex);
    if (getChild<StatNode>(name, false))
        return;
    addChildStat(name, "", description, ROLE_EVERYONE, "");
}

bool RolesFolder::hasRole(std::string const& name) const
{
    return getChild<StatNode>(name, false) != nullptr;
}

// ---- one group

GroupConfig::GroupConfig(std::string const& name, std::string const& roles)
    : ConfigNode(name, "", roles, ROLE_EVERYONE, UsersFolder::ROLE_USERS, nullptr)
{
    setInstance("group");
    setMaxLength(MAX_LENGTH);
    getUsage().setDescription(fi18n("Defines the security roles assigned to this group"));
}

bool GroupConfig::setValue(std::string const& value, StringParams const& params, ChannelNodePtr channel)
{
    TreeLock const lock(requireTreeMutex());
    UsersFolderPtr const users = groupsUsers(*this);
    GroupsSet const roles = groupsParsed(value);
    if (channel) {
        auto const known = users->getRolesFolder();
        for (auto const& role : roles)
            if (!known->hasRole(role))
                ThrowException(LogicError(fi18n("Invalid role '%1%'", role), "Engine", 111), __PRETTY_FUNCTION__,
                               __LINE__);
    }
    if (!roles.count(UsersFolder::ROLE_USERS)) {
        std::string const refusal =
            fi18n("Cannot remove the role %1%, it is missing from the other groups", UsersFolder::ROLE_USERS);
        bool siblingManages = false;
        for (auto const& [name, node] : getParent()->getChildren()) {
            auto const group = std::dynamic_pointer_cast<ConfigNode>(node);
            if (name != getName() && group && groupsParsed(group->getValue()).count(UsersFolder::ROLE_USERS)) {
                siblingManages = true;
                break;
            }
        }
        if (!siblingManages)
            ThrowException(LogicError(refusal, "Engine", 115), __PRETTY_FUNCTION__, __LINE__);
        // Counted on accounts too: a group that holds the role with no member does not keep the
        // service manageable.
        users->requireManagerRemains({{getName(), roles}}, {}, refusal);
    }
    return ConfigNode::setValue(value, params, std::move(channel));
}

// ---- an account's groups

UserGroupsConfig::UserGroupsConfig(std::string const& value, std::string const& readRoles,
                                   std::string const& writeRoles)
    : ConfigNode("groups", fi18n("Groups"), value, readRoles, writeRoles, nullptr)
{
    setInstance("userGroups");
}

void UserGroupsConfig::check(std::string const& value) const
{
    TreeLock const lock(requireTreeMutex());
    ServerManagerPtr const root = getRoot(true);
    GroupsSet const groups = groupsParsed(value);
    GroupsSet roles;
    for (auto const& group : groups)
        UsersFolder::parseCommas(root->getConfigPath(std::string("/users/groups/") + group, true)->getValue(), roles);
    if (roles.count(UsersFolder::ROLE_USERS))
        return;
    FolderNodePtr const config = getParent();
    FolderNodePtr const account = config ? config->getParent(std::nothrow) : nullptr;
    if (!account)
        return;
    groupsUsers(*this)->requireManagerRemains(
        {}, {{account->getName(), groups}},
        fi18n("Cannot remove the group(s) with the role %1%, no other user accounts have that role",
              UsersFolder::ROLE_USERS));
}

bool UserGroupsConfig::store(std::string const& value)
{
    return ConfigNode::setValue(value, StringParams(), nullptr);
}

bool UserGroupsConfig::setValue(std::string const& value, StringParams const& params, ChannelNodePtr channel)
{
    TreeLock const lock(requireTreeMutex());
    check(value);
    return ConfigNode::setValue(value, params, std::move(channel));
}

// ---- the groups folder

GroupsFolder::GroupsFolder() : FolderNode(FOLDER_GROUPS)
{
    getUsage().setDescription(fi18n("Folder containing all groups used by the system"));
    MessageUsage& usage = getUsage();
    registerMessage(
        "add", UsersFolder::ROLE_USERS, fi18n("Add a new group to the system"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onAdd(request, response, std::move(channel));
        },
        0);
    usage.addParameter("add", "name", fi18n("The group to add, must be alphanumeric or _"), MessageUsage::TypeString,
                       0);
    usage.addValidation("add", "name", UsersFolder::getUsernameValidator());
    usage.addParameter("add", "roles", fi18n("The roles for the new group"), MessageUsage::TypeString, 0);
    registerMessage(
        "delete", UsersFolder::ROLE_USERS, fi18n("Delete a group from the system"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onDelete(request, response, std::move(channel));
        },
        0);
    usage.addParameter("delete", "name", fi18n("The group to delete, must be alphanumeric or _"),
                       MessageUsage::TypeString, 0);
    usage.addValidation("delete", "name", UsersFolder::getUsernameValidator());
}

void GroupsFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    manager->addFactory(std::make_unique<GroupNodeFactory>());
}

std::shared_ptr<GroupConfig> GroupsFolder::createGroup(std::string const& name, std::string const& roles)
{
    auto const group = addChild<GroupConfig>(std::make_shared<GroupConfig>(name, roles));
    FolderNode::finalInit();
    return group;
}

void GroupsFolder::addRoleIfRoleExists(std::string newRole, std::string existingRole)
{
    for (auto const& [name, node] : getChildren()) {
        auto const group = std::dynamic_pointer_cast<ConfigNode>(node);
        if (!group)
            continue;
        GroupsSet roles = groupsParsed(group->getValue());
        if (!roles.count(existingRole) || roles.count(newRole))
            continue;
        roles.insert(newRole);
        try {
            group->setValue(groupsJoined(roles), StringParams(), nullptr);
        } catch (Exception const& error) {
            Log::log(error);
        }
    }
}

void GroupsFolder::createContentAdminGroup(std::shared_ptr<RolesFolder> const& roles)
{
    if (!roles || !roles->hasRole("rules.manage") || getChildConfig(GROUP_CONTENT_ADMIN, false))
        return;
    std::string list = "rules.manage";
    if (roles->hasRole("parsers.manage"))
        list += ",parsers.manage";
    if (roles->hasRole("darnholt.analyst"))
        list += ",darnholt.analyst";
    createGroup(GROUP_CONTENT_ADMIN, list);
}

void GroupsFolder::defaultConfigInit(StringParams const& params)
{
    if (_defaultsDone)
        return;
    auto const roles = groupsUsers(*this)->getRolesFolder();
    std::vector<std::string> names;
    for (auto const& [name, node] : roles->getChildren())
        if (name != ROLE_EVERYONE && name != ROLE_OWNER)
            names.push_back(name);
    std::string admin;
    std::string operators;
    for (auto const& name : names) {
        admin += (admin.empty() ? "" : ",") + name;
        static char const* const notOperator[] = {"sdk.meta",           "sdk.content",      "sdk.packets",
                                                  "storedproc.execute", "darnholt.analyst", "darnholt.manage",
                                                  "dpo.manage",         "aggregate"};
        if (std::none_of(std::begin(notOperator), std::end(notOperator),
                         [&name](char const* excluded) { return name == excluded; }))
            operators += (operators.empty() ? "" : ",") + name;
    }
    TreeLock const lock(_treeMutex);
    auto const make = [this](char const* name, std::string const& list) {
        if (!getChildConfig(name, false))
            createGroup(name, list);
    };
    make(GROUP_ADMIN, admin);
    make(GROUP_OPERATOR, operators);
    if (roles->hasRole("sdk.meta")) {
        for (char const* name : {GROUP_ANALYST, GROUP_SOC_MANAGERS, GROUP_MALWARE_ANALYST})
            make(name, "sdk.meta,sdk.content,sdk.packets,storedproc.execute");
        make(GROUP_AGGREGATION, "aggregate,sdk.meta,sdk.content,sdk.packets");
        make(GROUP_DPO, std::string(GROUP_DPO_ROLES) + (roles->hasRole("dpo.manage") ? ",dpo.manage" : ""));
    } else if (roles->hasRole("darnholt.analyst")) {
        for (char const* name : {GROUP_ANALYST, GROUP_SOC_MANAGERS, GROUP_MALWARE_ANALYST})
            make(name, "darnholt.analyst,storedproc.execute");
        make(GROUP_DPO, "sys.manage,users.manage,logs.manage,darnholt.analyst,storedproc.execute");
    }
    createContentAdminGroup(roles);
    FolderNode::defaultConfigInit(params);
    _defaultsDone = true;
}

void GroupsFolder::loadXml(XmlElement const& element, KestrovaneVersion const& version)
{
    FolderNode::loadXml(element, version);
    TreeLock const lock(_treeMutex);
    auto const value = [this](char const* name) -> std::optional<std::string> {
        auto const node = getChildConfig(name, false);
        return node ? std::optional<std::string>(node->getValue()) : std::nullopt;
    };
    auto const roles = groupsUsers(*this)->getRolesFolder();
    if (version.isEarlierMajorMinor(10, 4)) {
        if (auto const analysts = value(GROUP_ANALYST)) {
            if (!value(GROUP_SOC_MANAGERS))
                createGroup(GROUP_SOC_MANAGERS, *analysts);
            if (!value(GROUP_MALWARE_ANALYST))
                createGroup(GROUP_MALWARE_ANALYST, *analysts);
        }
        if (auto const admin = value(GROUP_ADMIN); admin && !value(GROUP_OPERATOR)) {
            GroupsSet kept;
            for (auto const& role : groupsParsed(*admin)) {
                bool const content = role.rfind("sdk.meta", 0) == 0 || role.rfind("sdk.content", 0) == 0 ||
                                     role.rfind("sdk.packets", 0) == 0 || role == "storedproc.execute";
                if (!content)
                    kept.insert(role);
            }
            createGroup(GROUP_OPERATOR, groupsJoined(kept));
        }
    }
    if (version.isEarlierMajorMinor(10, 5)) {
        addRoleIfRoleExists("sdk.packets", "sdk.content");
        if (value(GROUP_ANALYST)) {
            if (!value(GROUP_AGGREGATION))
                createGroup(GROUP_AGGREGATION, "aggregate,sdk.meta,sdk.content,sdk.packets");
            if (!value(GROUP_DPO))
                createGroup(GROUP_DPO,
                            roles->hasRole("darnholt.analyst")
                                ? std::string("sys.manage,users.manage,logs.manage,darnholt.analyst,"
                                              "storedproc.execute")
                                : std::string(GROUP_DPO_ROLES) + (roles->hasRole("dpo.manage") ? ",dpo.manage" : ""));
        }
    }
    if (version.isEarlierMajorMinor(11, 5))
        createContentAdminGroup(roles);
}

void GroupsFolder::onAdd(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    std::string const name = params["name"];
    std::string invalid;
    {
        TreeLock const lock(_treeMutex);
        if (getChildConfig(name, false))
            ThrowException(
                Exception(fi18n("Cannot add group '%1%' because the group already exists", name), "Engine", 1),
                __PRETTY_FUNCTION__, __LINE__);
        auto const known = groupsUsers(*this)->getRolesFolder();
        GroupsSet valid;
        for (auto const& role : groupsParsed(params["roles"])) {
            if (role != ROLE_OWNER && role != ROLE_EVERYONE && known->hasRole(role))
                valid.insert(role);
            else
                invalid += (invalid.empty() ? "" : ", ") + role;
        }
        createGroup(name, groupsJoined(valid));
    }
    UsersFolder::audit(
        channel, fi18n("%1% has created the group '%2%'", channel ? channel->getAuditUserLog() : std::string(), name),
        "group.create", "group=" + name, "");
    request.reply(response);
    response.setResponse(invalid.empty()
                             ? fi18n("The group %1% was added successfully", name)
                             : fi18n("The group %1% was added successfully, but the following invalid roles were "
                                     "removed: %2%",
                                     name, invalid),
                         net::Flags::FLAG_STRING);
    sendResponse(channel, response);
}

void GroupsFolder::onDelete(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    std::string const name = params["name"];
    std::vector<std::string> removedFrom;
    {
        // Everything is checked before anything changes, under one hold of the tree: either every
        // account leaves the group and the group goes, or nothing changes.
        TreeLock const lock(_treeMutex);
        auto const group = getChildConfig(name, false);
        if (!group)
            ThrowException(Exception(fi18n("The group '%1%' does not exist", name), "Engine", 1), __PRETTY_FUNCTION__,
                           __LINE__);
        UsersFolderPtr const users = groupsUsers(*this);
        FolderNodePtr const accounts = getRoot(true)->getFolderPath("/users/accounts", true);
        bool otherManages = false;
        for (auto const& [other, node] : getChildren()) {
            auto const config = std::dynamic_pointer_cast<ConfigNode>(node);
            if (other != name && config && groupsParsed(config->getValue()).count(UsersFolder::ROLE_USERS))
                otherManages = true;
        }
        if (!otherManages)
            ThrowException(LogicError(fi18n("Cannot remove the group '%1%', the role %2% is missing from the other "
                                            "groups",
                                            name, UsersFolder::ROLE_USERS),
                                      "Engine", 115),
                           __PRETTY_FUNCTION__, __LINE__);
        users->requireManagerRemains(
            {{name, std::nullopt}}, {},
            fi18n("Cannot remove the group(s) with the role %1%, no other user accounts have that role",
                  UsersFolder::ROLE_USERS));

        std::vector<std::pair<std::shared_ptr<UserGroupsConfig>, std::string>> updates;
        for (auto const& [accountName, node] : accounts->getChildren()) {
            auto const account = std::dynamic_pointer_cast<FolderNode>(node);
            if (!account)
                continue;
            auto const groups =
                account->getChildFolder(UserFolder::CONFIG, true)->getChild<UserGroupsConfig>("groups", true);
            std::string const old = groups->getValue();
            Splitter const items(old, ',');
            std::string kept;
            for (std::size_t i = 0; i < items.size(); ++i) {
                std::string const item = items[i];
                if (item == name) {
                    removedFrom.push_back(accountName);
                    continue;
                }
                if (!kept.empty())
                    kept += ',';
                kept += item;
            }
            if (kept != old)
                updates.emplace_back(groups, kept);
        }
        for (auto const& [groups, value] : updates)
            groups->store(value);
        removeChild(std::static_pointer_cast<ServerNode>(group));
    }
    for (auto const& account : removedFrom)
        UsersFolder::audit(channel, fi18n("The user '%1%' has been removed from the '%2%' group", account, name),
                           "user.remove", "group=" + name + " user=" + account, fi18n("removed user from group"));
    UsersFolder::audit(
        channel, fi18n("%1% has deleted the group '%2%'", channel ? channel->getAuditUserLog() : std::string(), name),
        fi18n("group.delete"), "group=" + name, "");
    request.reply(response);
    response.setResponse(fi18n("The group '%1%' was deleted successfully", name), net::Flags::FLAG_STRING);
    sendResponse(channel, response);
}

// ---- factories

ServerNodePtr GroupNodeFactory::create(XmlElement const& element, KestrovaneVersion const&)
{
    if (element.getAttributeValue(ServerNode::INSTANCE_ATTR, "", true) != "group")
        return nullptr;
    return std::make_shared<GroupConfig>(element.getAttributeValue(ServerNode::NAME_ATTR, "", true), "");
}

ServerNodePtr UserGroupsNodeFactory::create(XmlElement const& element, KestrovaneVersion const&)
{
    if (element.getAttributeValue(ServerNode::INSTANCE_ATTR, "", true) != "userGroups")
        return nullptr;
    return std::make_shared<UserGroupsConfig>("", "", "");
}

} // namespace zt
