#pragma once

// "/users" in its least form: the installation-wide password salt, the accounts folder, the groups
// with their roles, the defined roles and the settings that logins and trusted sessions read. The
// users-tree work completes it in place with configuration and statistic nodes.

#include "ZtNetwork/FolderNode.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace zt {

class UserFolder;
using UserFolderPtr = std::shared_ptr<UserFolder>;
class UsersFolder;
using UsersFolderPtr = std::shared_ptr<UsersFolder>;

class UsersFolder : public FolderNode {
public:
    using GroupsSet = std::set<std::string>;
    static constexpr char const* NAME = "users";
    static constexpr char const* ACCOUNTS = "accounts";

    UsersFolder();

    // Adds "/users" with its "accounts" folder and a new global salt under the root.
    static UsersFolderPtr create(FolderNodePtr const& root);
    // "/users" of the node's tree; null when there is none.
    static UsersFolderPtr find(ServerNodePtr const& anyNode);

    // Splits at every "," and blank (runs count as one) and adds the names to the set.
    static void parseCommas(std::string const& text, GroupsSet& names);

    // 32 random bytes, made when the folder is created.
    std::string getGlobalPasswordSalt() const;
    std::string getGlobalPasswordSaltBase64() const;

    UserFolderPtr addAccount(std::string const& name);
    // The roles text of a group; empty when the group is not defined.
    std::optional<std::string> getGroupRoles(std::string const& group) const;
    void setGroupRoles(std::string const& group, std::string const& roles);
    bool isRoleDefined(std::string const& role) const;
    void defineRole(std::string const& role);

    // "restrict.trusted.permissions": groups whose roles bound what a trusted user may hold.
    std::string getRestrictTrustedPermissions() const;
    void setRestrictTrustedPermissions(std::string const& groups);
    // "account.login.failure.lockout" (0: no lock) and "account.lockout.time" (seconds, 0: until unlocked).
    std::uint32_t getLoginFailureLockout() const;
    std::uint32_t getLockoutTime() const;
    void setLockout(std::uint32_t failures, std::uint32_t seconds);

private:
    // "whoAmI": the rights the caller's session runs with.
    void onWhoAmI(net::Message const& request, net::Message& response, ChannelNodePtr channel);

    mutable std::mutex _mutex;
    std::string _salt;
    std::map<std::string, std::string> _groups;
    std::set<std::string> _roles;
    std::string _restrictTrusted;
    std::uint32_t _lockoutFailures = 0;
    std::uint32_t _lockoutTime = 60;
};

} // namespace zt
