#pragma once

// "/users": the accounts, the users configuration, the roles and the groups, the installation-wide
// password salt, and the account messages ("addOrMod", "unlock", "auths", "delete", "whoAmI").
//
// Start-up: `create` adds the folder (with its four children) under the root. On a first start the
// tree's `defaultConfigInit` walk makes the salt, the built-in groups and the administrator; on a
// later start the configuration file's load recreates them. The start-up settings given to `create`
// ("default-password", "defaultPassword", "default-username", "defaultUsername", "harden") are the
// ones of this start only: a password is given to an account only when the setting was given now.

#include "ZtNetwork/FolderNode.h"

#include "ZtCore/StringParams.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace zt {

class Validation;
class UserFolder;
using UserFolderPtr = std::shared_ptr<UserFolder>;
class UsersFolder;
using UsersFolderPtr = std::shared_ptr<UsersFolder>;
class GroupsFolder;
class RolesFolder;
class UsersConfigFolder;

// The characters of account and group names.
inline constexpr char const* VALID_USERNAME =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@!#$%&'+-=?^_`{|}~.[]\\";
inline constexpr char const* FOLDER_USERS = "users";

class UsersFolder : public FolderNode {
public:
    using GroupsSet = std::set<std::string>;
    // The account and whether it was created (false: an existing one was updated).
    using UserInfo = std::pair<UserFolderPtr, bool>;
    static constexpr char const* NAME = FOLDER_USERS;
    static constexpr char const* ACCOUNTS = "accounts";
    static constexpr char const* ROLE_USERS = "users.manage";
    static constexpr char const* USER_ADMIN = "admin";
    static constexpr char const* AUTH_TYPES = "kestrovane,pam";
    static constexpr char const* MODULE = "Engine";

    UsersFolder();

    // Adds "/users" under the root with its children and a new salt. `startSettings` are this
    // start's settings (see the file comment).
    static UsersFolderPtr create(FolderNodePtr const& root, StringParams const& startSettings = {});
    // "/users" of the node's tree; null when there is none.
    static UsersFolderPtr find(ServerNodePtr const& anyNode);

    // Splits at every "," and blank (runs count as one) and adds the names to the set.
    static void parseCommas(std::string const& text, GroupsSet& names);
    // The items in sorted order joined by the delimiter.
    static void createDelimitedString(GroupsSet const& items, std::string& out, std::string const& delimiter);
    static std::shared_ptr<Validation> getUsernameValidator();
    // 32 random bytes.
    static std::string generateRandomSha256();

    void setStartSettings(StringParams const& settings);
    // One SECURITY audit record of an operation a channel's user did, logged with `text`; returns
    // the text.
    static std::string audit(ChannelNodePtr const& channel, std::string const& text, std::string const& operation,
                             std::string const& parameters, std::string const& auditText,
                             std::string const& scope = {});

    // 32 bytes; created with the folder, replaced by a first start or a loaded file.
    std::string getGlobalPasswordSalt() const;
    std::string getGlobalPasswordSaltBase64() const;

    std::shared_ptr<GroupsFolder> getGroupsFolder() const;
    std::shared_ptr<RolesFolder> getRolesFolder() const;
    std::shared_ptr<UsersConfigFolder> getUsersConfigFolder() const;

    // Creates the account, or applies the values to an existing one. Everything is checked before
    // anything changes: a refused request leaves no account behind and no value changed.
    UserInfo createOrUpdateUser(std::string const& name, std::string const& password, std::string const& groups,
                                std::string const& authType, bool applyPasswordRules, StringParams const& params);
    // Clears the account's failed-login count. LogicError (101) for an unknown account.
    void unlockUser(std::string const& name);

    // The "users.manage" rule: whether some account would hold the role if the given groups had the
    // given role lists (nullopt: the group is gone) and the given accounts the given group lists.
    // The caller holds the tree mutex.
    using GroupOverrides = std::map<std::string, std::optional<GroupsSet>>;
    using AccountOverrides = std::map<std::string, GroupsSet>;
    bool anyAccountManages(GroupOverrides const& groups, AccountOverrides const& accounts) const;
    // Refuses (LogicError 115, `text`) a change that leaves no account with "users.manage" when one
    // had it before.
    void requireManagerRemains(GroupOverrides const& groups, AccountOverrides const& accounts,
                               std::string const& text) const;

    // Helpers over the nodes for code that builds a users tree directly.
    // A new account with no password, no groups and default settings.
    UserFolderPtr addAccount(std::string const& name);
    // The roles text of a group; nullopt when the group is not defined.
    std::optional<std::string> getGroupRoles(std::string const& group) const;
    // Creates the group or sets its roles (without the "users.manage" rule).
    void setGroupRoles(std::string const& group, std::string const& roles);
    bool isRoleDefined(std::string const& role) const;
    void defineRole(std::string const& role);
    // "restrict.trusted.permissions".
    std::string getRestrictTrustedPermissions() const;
    void setRestrictTrustedPermissions(std::string const& groups);
    // "account.login.failure.lockout" (0: no lock) and "account.lockout.time" (seconds).
    std::uint32_t getLoginFailureLockout() const;
    std::uint32_t getLockoutTime() const;
    void setLockout(std::uint32_t failures, std::uint32_t seconds);

    void onTreeAdd(ServerManagerPtr const& manager) override;
    void defaultConfigInit(StringParams const& params) override;
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;
    void saveXml(XmlDocument* doc, bool close) const override;

private:
    void onAdd(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onUnlock(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onDelete(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void onWhoAmI(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    void setSalt(std::string salt);
    std::string startSetting(std::initializer_list<char const*> names) const;

    mutable std::mutex _mutex;
    std::string _salt;
    StringParams _startSettings;
};

} // namespace zt
