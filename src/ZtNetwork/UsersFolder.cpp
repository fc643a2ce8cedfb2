#include "ZtNetwork/UsersFolder.h"

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersConfig.h"
#include "ZtNetwork/UsersGroups.h"

#include "ZtCore/AuditParams.h"
#include "ZtCore/Base64.h"
#include "ZtCore/Log.h"
#include "ZtCore/Splitter.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Crypto/OpenSSL.h"
#include "ZtUtils/Values/NumberValidation.h"
#include "ZtUtils/Values/PasswordValidation.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"
#include "ZtCore/KestrovaneVersion.h"

#include <iterator>

namespace zt {

namespace {

std::string usersAuditUser(ChannelNodePtr const& channel)
{
    return channel ? channel->getAuditUserLog() : std::string();
}

AuditParams usersAuditBase(ChannelNodePtr const& channel)
{
    return channel ? channel->getAuditParams() : AuditParams();
}

void usersReply(ServerNode& node, net::Message const& request, net::Message& response, ChannelNodePtr const& channel,
                std::string const& text)
{
    request.reply(response);
    response.setResponse(text, net::Flags::FLAG_STRING);
    node.sendResponse(channel, response);
}

} // namespace

std::string UsersFolder::audit(ChannelNodePtr const& channel, std::string const& text, std::string const& operation,
                               std::string const& parameters, std::string const& auditText, std::string const& scope)
{
    AuditParams record(usersAuditBase(channel), AuditLogType::Security, operation, parameters, auditText,
                       AuditOutcome::Success);
    if (!scope.empty())
        record.addScope(scope);
    Log::log(MODULE, text, record);
    return text;
}

UsersFolder::UsersFolder() : FolderNode(NAME)
{
    getUsage().setDescription(fi18n("Folder containing all users of the system"));
    auto bind = [this](void (UsersFolder::*handler)(net::Message const&, net::Message&, ChannelNodePtr)) {
        return [this, handler](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            (this->*handler)(request, response, std::move(channel));
        };
    };
    MessageUsage& usage = getUsage();
    registerMessage("addOrMod", ROLE_USERS, fi18n("Add a new user or update an existing user in the system"),
                    bind(&UsersFolder::onAdd), 0);
    usage.addParameter("addOrMod", "name",
                       fi18n("The username to add or update, must be alphanumeric or @!#$%%&'+-=?^_`{|}~.[]\\"),
                       MessageUsage::TypeString, 0);
    usage.addValidation("addOrMod", "name", getUsernameValidator());
    usage.addParameter("addOrMod", "password,pwd", fi18n("The user's password"), MessageUsage::TypeString,
                       MessageUsage::Optional);
    usage.addParameter("addOrMod", "pwdIsHashed", fi18n("Set to true if the password has already been hashed"),
                       MessageUsage::TypeBool, MessageUsage::Optional);
    usage.addValidation("addOrMod", "pwdIsHashed", Validation::Bool());
    usage.addParameter("addOrMod", "groups", fi18n("The groups the user belongs to"), MessageUsage::TypeString,
                       MessageUsage::Optional);
    usage.addParameter("addOrMod", "authType", fi18n("The authentication system to use, \"kestrovane\" is the default"),
                       MessageUsage::TypeString, MessageUsage::Optional);
    usage.addValidation("addOrMod", "authType", std::make_shared<StringEnumValidation>(AUTH_TYPES, ','));
    usage.addParameter("addOrMod", "queryTimeout",
                       fi18n("The maximum number of minutes that a query is allowed to execute for this user.  Zero "
                             "means unlimited."),
                       MessageUsage::TypeUInt32, MessageUsage::Optional);
    usage.addValidation("addOrMod", "queryTimeout", std::make_shared<UnsignedRangeValidation>(0, 43200, false));
    usage.addParameter("addOrMod", "displayName", fi18n("Display name for this user account"), MessageUsage::TypeString,
                       MessageUsage::Optional | MessageUsage::CanBeEmpty);
    usage.addParameter("addOrMod", "email", fi18n("Email address for this account"), MessageUsage::TypeString,
                       MessageUsage::Optional | MessageUsage::CanBeEmpty);
    usage.addParameter("addOrMod", "description", fi18n("Description of this user account"), MessageUsage::TypeString,
                       MessageUsage::Optional | MessageUsage::CanBeEmpty);
    usage.addParameter("addOrMod", "queryPrefix",
                       fi18n("Query filter applied to every query performed by this user account"),
                       MessageUsage::TypeString, MessageUsage::Optional | MessageUsage::CanBeEmpty);
    usage.addParameter("addOrMod", "sessionThreshold",
                       fi18n("Query optimization which will extrapolate the remaining session counts when they exceed "
                             "this value"),
                       MessageUsage::TypeUInt32, MessageUsage::Optional);
    usage.addValidation("addOrMod", "sessionThreshold",
                        std::make_shared<UnsignedRangeValidation>(0, 4294967295ull, false));

    registerMessage("unlock", ROLE_USERS, fi18n("Unlock a locked out account"), bind(&UsersFolder::onUnlock),
                    MessageUsage::StrictParameterValidation);
    usage.addParameter("unlock", "name,account,username", fi18n("The username or account to unlock"),
                       MessageUsage::TypeString, 0);

    registerMessage(
        "auths", ROLE_EVERYONE, fi18n("Get supported authentication types"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            usersReply(*this, request, response, channel, AUTH_TYPES);
        },
        0);

    registerMessage("delete", ROLE_USERS, fi18n("Delete a user from the system"), bind(&UsersFolder::onDelete), 0);
    usage.addParameter("delete", "name", fi18n("The username to delete"), MessageUsage::TypeString, 0);
    usage.addValidation("delete", "name", getUsernameValidator());

    registerMessage("whoAmI", ROLE_EVERYONE, fi18n("Returns information about the authenticated user"),
                    bind(&UsersFolder::onWhoAmI), MessageUsage::StrictParameterValidation);
}

// ---- the tree

UsersFolderPtr UsersFolder::create(FolderNodePtr const& root, StringParams const& startSettings)
{
    auto folder = std::make_shared<UsersFolder>();
    folder->setStartSettings(startSettings);
    auto users = root->addChild<UsersFolder>(folder);
    users->setSalt(generateRandomSha256());
    return users;
}

UsersFolderPtr UsersFolder::find(ServerNodePtr const& anyNode)
{
    ServerManagerPtr const root = anyNode ? anyNode->getRoot(false) : nullptr;
    return root ? root->getChild<UsersFolder>(NAME, false) : nullptr;
}

void UsersFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    manager->addFactory(std::make_unique<UserNodeFactory>());
    manager->addFactory(std::make_unique<PasswordNodeFactory>());
    manager->addFactory(std::make_unique<UserGroupsNodeFactory>());
    TreeLock const lock(_treeMutex);
    addChildFolder(ACCOUNTS);
    addChild(std::make_shared<UsersConfigFolder>());
    auto const roles = addChild<RolesFolder>(std::make_shared<RolesFolder>());
    addChild(std::make_shared<GroupsFolder>());
    roles->addRole(ROLE_USERS, fi18n("Manage user accounts, groups and roles"));
}

void UsersFolder::setStartSettings(StringParams const& settings)
{
    std::lock_guard const lock(_mutex);
    _startSettings = settings;
}

std::string UsersFolder::startSetting(std::initializer_list<char const*> names) const
{
    std::lock_guard const lock(_mutex);
    std::string value;
    for (char const* name : names)
        _startSettings.get(name, value);
    return value;
}

void UsersFolder::defaultConfigInit(StringParams const& params)
{
    setSalt(generateRandomSha256());
    {
        // The settings of this start: what the caller passes, over what `create` was given.
        std::lock_guard const lock(_mutex);
        for (auto const& [name, value] : params) {
            _startSettings.erase(name);
            _startSettings.add(name, value);
        }
    }
    StringParams admin;
    admin.add("queryTimeout", "60");
    admin.add("displayName", "Administrator");
    admin.add("description", fi18n("Administrator account for this service"));
    getGroupsFolder()->defaultConfigInit(params);
    std::string username = startSetting({"defaultUsername", "default-username"});
    if (username.empty())
        username = USER_ADMIN;
    std::string const password = startSetting({"defaultPassword", "default-password"});
    if (!getChildFolder(ACCOUNTS, true)->getChild(username, false)) {
        if (password.empty()) {
            // No built-in password: the account exists, and nobody logs in with it until one is set.
            getChildFolder(ACCOUNTS, true)
                ->addChild(std::make_shared<UserFolder>(username, "", GroupsFolder::GROUP_ADMIN,
                                                        UserFolder::AUTH_KESTROVANE, admin));
            Log::log(LogLevel::Warning, "User",
                     fi18n("No administrator password was given at this first start, the user account %1% has no "
                           "password until one is set",
                           username));
        } else {
            createOrUpdateUser(username, password, GroupsFolder::GROUP_ADMIN, UserFolder::AUTH_KESTROVANE, false,
                               admin);
        }
    }
    auto const config = getUsersConfigFolder();
    config->getChildConfig(UsersConfigFolder::LOCKOUT, true)->setValue("5");
    bool harden = false;
    try {
        params.get("harden", harden);
    } catch (std::exception const&) {
        harden = false;
    }
    if (harden) {
        for (char const* rule : {UsersConfigFolder::LOWERCASE_MIN, UsersConfigFolder::UPPERCASE_MIN,
                                 UsersConfigFolder::NUMERIC_MIN, UsersConfigFolder::SYMBOL_MIN})
            config->getChildConfig(rule, true)->setValue("1");
    }
    FolderNode::defaultConfigInit(params);
}

void UsersFolder::loadXml(XmlElement const& element, KestrovaneVersion const& version)
{
    if (version.isEarlierMajorMinor(10, 3) && getGlobalPasswordSalt().empty())
        setSalt(generateRandomSha256());
    FolderNode::loadXml(element, version);
    if (element.hasAttribute("salt")) {
        std::string const text = element.getAttributeValue("salt", "", false);
        std::string salt;
        base64Decode(text.begin(), text.end(), std::back_inserter(salt));
        if (salt.empty())
            Log::log(LogLevel::Warning, "User", fi18n("The stored password salt is not valid, it is ignored"));
        else
            setSalt(std::move(salt));
    }
    if (getGlobalPasswordSalt().empty())
        setSalt(generateRandomSha256());

    // A native account without a password gets the administrator password only when it was given
    // at this start; a stored file never brings one back by itself.
    std::string const password = startSetting({"defaultPassword", "default-password"});
    for (auto const& [name, node] : getChildFolder(ACCOUNTS, true)->getChildren()) {
        auto const account = std::dynamic_pointer_cast<UserFolder>(node);
        if (!account || !account->getPassword().empty() || account->getAuthType() != UserFolder::AUTH_KESTROVANE)
            continue;
        if (password.empty()) {
            Log::log(
                LogLevel::Warning, "User",
                fi18n("Found empty password for user account %1%, it cannot log in until a password is set", name));
            continue;
        }
        Log::log(LogLevel::Warning, "User",
                 fi18n("Found empty password for user account %1%, resetting back to default", name));
        try {
            account->setPassword(password, false);
        } catch (Exception const& error) {
            Log::log(LogLevel::Warning, "Password",
                     fi18n("Invalid password detected for user %1%, please correct: %2%", name, error.message()));
        }
    }
}

void UsersFolder::saveXml(XmlDocument* doc, bool close) const
{
    FolderNode::saveXml(doc, false);
    static_cast<XmlElement&>(doc->top()).createAttribute("salt").setValue(getGlobalPasswordSaltBase64());
    if (close)
        doc->pop();
}

std::shared_ptr<GroupsFolder> UsersFolder::getGroupsFolder() const
{
    return getChild<GroupsFolder>(FOLDER_GROUPS, true);
}

std::shared_ptr<RolesFolder> UsersFolder::getRolesFolder() const
{
    return getChild<RolesFolder>(FOLDER_ROLES, true);
}

std::shared_ptr<UsersConfigFolder> UsersFolder::getUsersConfigFolder() const
{
    return getChild<UsersConfigFolder>(UsersConfigFolder::NAME, true);
}

// ---- lists and names

void UsersFolder::parseCommas(std::string const& text, GroupsSet& names)
{
    std::string name;
    for (char c : text) {
        if (c == ',' || c == ' ') {
            if (!name.empty())
                names.insert(std::move(name));
            name.clear();
        } else {
            name += c;
        }
    }
    if (!name.empty())
        names.insert(std::move(name));
}

void UsersFolder::createDelimitedString(GroupsSet const& items, std::string& out, std::string const& delimiter)
{
    out.clear();
    for (auto const& item : items) {
        if (!out.empty())
            out += delimiter;
        out += item;
    }
}

std::shared_ptr<Validation> UsersFolder::getUsernameValidator()
{
    return std::make_shared<ValidCharsValidation>(VALID_USERNAME);
}

std::string UsersFolder::generateRandomSha256()
{
    unsigned char salt[32];
    OpenSSL::rand_bytes(salt, sizeof(salt));
    return std::string(reinterpret_cast<char const*>(salt), sizeof(salt));
}

void UsersFolder::setSalt(std::string salt)
{
    std::lock_guard const lock(_mutex);
    _salt = std::move(salt);
}

std::string UsersFolder::getGlobalPasswordSalt() const
{
    std::lock_guard const lock(_mutex);
    return _salt;
}

std::string UsersFolder::getGlobalPasswordSaltBase64() const
{
    std::string const salt = getGlobalPasswordSalt();
    std::string text;
    base64Encode(salt.begin(), salt.end(), std::back_inserter(text));
    return text;
}

// ---- accounts

UsersFolder::UserInfo UsersFolder::createOrUpdateUser(std::string const& name, std::string const& password,
                                                      std::string const& groups, std::string const& authType,
                                                      bool applyPasswordRules, StringParams const& params)
{
    TreeLock const lock(_treeMutex);
    FolderNodePtr const accounts = getChildFolder(ACCOUNTS, true);
    if (ServerNodePtr const existing = accounts->getChild(name, false)) {
        auto const account = cast<UserFolder>(existing);
        StringParams changes = params;
        auto const put = [&changes](char const* key, std::string const& value) {
            if (value.empty())
                return;
            changes.erase(key);
            changes.add(key, value);
        };
        put("password", password);
        put("groups", groups);
        put("authType", authType);
        account->update(changes);
        return {account, false};
    }

    std::string const type = authType.empty() ? UserFolder::AUTH_KESTROVANE : authType;
    bool const native = type == UserFolder::AUTH_KESTROVANE;
    if (native && password.empty())
        ThrowException(Exception(fi18n("A password is required for authType=kestrovane"), "", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    if (native) {
        bool hashed = false;
        params.get("pwdIsHashed", hashed);
        if (hashed) {
            // A given digest is held to its form, not to the clear-text rules.
            PasswordConfig::normalizeDigest(password);
        } else if (applyPasswordRules) {
            auto const validator = getUsersConfigFolder()->getPasswordValidator();
            if (!validator)
                ThrowException(Exception(fi18n("Unable to get the validation rule to validate password"), MODULE, 103),
                               __PRETTY_FUNCTION__, __LINE__);
            validator->validate(password);
        }
    }
    auto const groupsFolder = getGroupsFolder();
    Splitter const pieces(groups, ',');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string const group(pieces[i]);
        if (!groupsFolder->getChildConfig(group, false))
            ThrowException(Exception(fi18n("Cannot add user '%1%' because the group '%2%' does not exist", name, group),
                                     MODULE, 1),
                           __PRETTY_FUNCTION__, __LINE__);
    }
    auto const account = std::make_shared<UserFolder>(name, password, groups, type, params);
    try {
        accounts->addChild(account);
    } catch (...) {
        accounts->removeChild(std::static_pointer_cast<ServerNode>(account), std::nothrow);
        throw;
    }
    return {account, true};
}

void UsersFolder::unlockUser(std::string const& name)
{
    TreeLock const lock(_treeMutex);
    auto const account = getChildFolder(ACCOUNTS, true)->getChild<UserFolder>(name, false);
    if (!account)
        ThrowException(LogicError(fi18n("The user '%1%' does not exist", name), MODULE, 101), __PRETTY_FUNCTION__,
                       __LINE__);
    account->clearLoginFailures();
}

bool UsersFolder::anyAccountManages(GroupOverrides const& groups, AccountOverrides const& accounts) const
{
    TreeLock const lock(_treeMutex);
    auto const groupsFolder = getGroupsFolder();
    auto const groupManages = [&](std::string const& group) {
        GroupsSet roles;
        if (auto const it = groups.find(group); it != groups.end()) {
            if (!it->second)
                return false;
            roles = *it->second;
        } else if (auto const node = groupsFolder->getChildConfig(group, false)) {
            parseCommas(node->getValue(), roles);
        }
        return roles.count(ROLE_USERS) != 0;
    };
    for (auto const& [name, node] : getChildFolder(ACCOUNTS, true)->getChildren()) {
        auto const account = std::dynamic_pointer_cast<UserFolder>(node);
        if (!account)
            continue;
        GroupsSet memberOf;
        if (auto const it = accounts.find(name); it != accounts.end())
            memberOf = it->second;
        else
            parseCommas(account->getGroups(), memberOf);
        for (auto const& group : memberOf)
            if (groupManages(group))
                return true;
    }
    return false;
}

void UsersFolder::requireManagerRemains(GroupOverrides const& groups, AccountOverrides const& accounts,
                                        std::string const& text) const
{
    TreeLock const lock(_treeMutex);
    if (anyAccountManages({}, {}) && !anyAccountManages(groups, accounts))
        ThrowException(LogicError(text, MODULE, 115), __PRETTY_FUNCTION__, __LINE__);
}

// ---- messages

void UsersFolder::onAdd(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    auto const text = [&params](char const* name) {
        std::string value;
        params.get(name, value);
        return value;
    };
    std::string const name = text("name");
    UserInfo const result = createOrUpdateUser(name, text("password"), text("groups"), text("authType"), true, params);
    std::string const user = usersAuditUser(channel);
    std::string const reply = result.second
                                  ? audit(channel, fi18n("%1% has created the user account '%2%'", user, name),
                                          "user.add", "account=" + name, fi18n("created user account"))
                                  : audit(channel, fi18n("%1% has modified the user account '%2%'", user, name),
                                          "user.modified", "account=" + name, fi18n("modified user account"));
    usersReply(*this, request, response, channel, reply);
}

void UsersFolder::onUnlock(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    std::string name;
    params.get("name", name);
    unlockUser(name);
    audit(channel, fi18n("%1% has unlocked the user account '%2%'", usersAuditUser(channel), name), "unlock",
          "account=" + name, "", "USER");
    usersReply(*this, request, response, channel, fi18n("The user %1% was successfully unlocked", name));
}

void UsersFolder::onDelete(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    std::string name;
    params.get("name", name);
    {
        TreeLock const lock(_treeMutex);
        FolderNodePtr const accounts = getChildFolder(ACCOUNTS, true);
        if (!accounts->getChild<UserFolder>(name, false))
            ThrowException(LogicError(fi18n("The user '%1%' does not exist", name), MODULE, 111), __PRETTY_FUNCTION__,
                           __LINE__);
        auto const security = channel ? channel->getSecurity() : nullptr;
        if (security && security->username() == name)
            ThrowException(
                LogicError(fi18n("You cannot delete the user '%1%' while logged in with those credentials", name),
                           MODULE, 115),
                __PRETTY_FUNCTION__, __LINE__);
        requireManagerRemains(
            {}, {{name, GroupsSet()}},
            fi18n("Cannot delete the user '%1%', no other user accounts have the role %2%", name, ROLE_USERS));
        accounts->removeChild(name);
    }
    audit(channel, fi18n("%1% has deleted the user account '%2%'", usersAuditUser(channel), name), "user.delete",
          "account=" + name, fi18n("deleted user account"));
    usersReply(*this, request, response, channel, fi18n("The user '%1%' was deleted successfully", name));
}

void UsersFolder::onWhoAmI(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    auto const security = channel ? channel->getSecurity() : nullptr;
    if (!security)
        ThrowException(LogicError(fi18n("Session security context is missing"), "Network", 103), __PRETTY_FUNCTION__,
                       __LINE__);
    std::string permissions;
    createDelimitedString(security->getRoles(), permissions, ",");
    std::string groups;
    createDelimitedString(security->getGroups(), groups, ",");
    StringParams reply;
    reply.add("authType", security->getAuthType());
    reply.add("username", security->getUsername());
    reply.add("permissions", permissions);
    reply.add("groups", groups);
    reply.add("queryPrefix", security->getQueryPrefix());
    reply.add("queryTimeout", security->getQueryTimeout());
    reply.add("threshold", security->getThreshold());
    request.reply(response);
    response.setResponse(reply);
    sendResponse(channel, response);
}

// ---- helpers over the nodes

UserFolderPtr UsersFolder::addAccount(std::string const& name)
{
    return getChildFolder(ACCOUNTS, true)->addChild<UserFolder>(std::make_shared<UserFolder>(name));
}

std::optional<std::string> UsersFolder::getGroupRoles(std::string const& group) const
{
    auto const node = getGroupsFolder()->getChildConfig(group, false);
    return node ? std::optional<std::string>(node->getValue()) : std::nullopt;
}

void UsersFolder::setGroupRoles(std::string const& group, std::string const& roles)
{
    auto const groups = getGroupsFolder();
    TreeLock const lock(_treeMutex);
    if (auto const node = groups->getChildConfig(group, false))
        node->ConfigNode::setValue(roles, StringParams(), nullptr);
    else
        groups->createGroup(group, roles);
}

bool UsersFolder::isRoleDefined(std::string const& role) const
{
    return getRolesFolder()->hasRole(role);
}

void UsersFolder::defineRole(std::string const& role)
{
    getRolesFolder()->addRole(role, "");
}

std::string UsersFolder::getRestrictTrustedPermissions() const
{
    return getUsersConfigFolder()->getChildConfig(UsersConfigFolder::RESTRICT_TRUSTED, true)->getValue();
}

void UsersFolder::setRestrictTrustedPermissions(std::string const& groups)
{
    getUsersConfigFolder()->getChildConfig(UsersConfigFolder::RESTRICT_TRUSTED, true)->setValue(groups);
}

std::uint32_t UsersFolder::getLoginFailureLockout() const
{
    return getUsersConfigFolder()->getChildConfig(UsersConfigFolder::LOCKOUT, true)->getUInt32();
}

std::uint32_t UsersFolder::getLockoutTime() const
{
    return getUsersConfigFolder()->getChildConfig(UsersConfigFolder::LOCKOUT_TIME, true)->getUInt32();
}

void UsersFolder::setLockout(std::uint32_t failures, std::uint32_t seconds)
{
    auto const config = getUsersConfigFolder();
    config->getChildConfig(UsersConfigFolder::LOCKOUT, true)->setValue(std::to_string(failures));
    config->getChildConfig(UsersConfigFolder::LOCKOUT_TIME, true)->setValue(std::to_string(seconds));
}

} // namespace zt
