#include "ZtNetwork/UsersFolder.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ChannelNode.h"

#include "ZtCore/Base64.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtUtils/Crypto/OpenSSL.h"

#include <iterator>

namespace zt {

UsersFolder::UsersFolder() : FolderNode(NAME)
{
    registerMessage("whoAmI", ROLE_EVERYONE, fi18n("Returns information about the authenticated user"),
                    [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
                        onWhoAmI(request, response, std::move(channel));
                    },
                    0);
}

void UsersFolder::onWhoAmI(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    auto const security = channel ? channel->getSecurity() : nullptr;
    if (!security)
        ThrowException(LogicError(fi18n("Session security context is missing"), "Network", 103), __PRETTY_FUNCTION__,
                       __LINE__);
    auto join = [](auto const& names) {
        std::string text;
        for (auto const& name : names)
            text += (text.empty() ? "" : ",") + name;
        return text;
    };
    StringParams reply;
    reply.add("authType", security->getAuthType());
    reply.add("username", security->getUsername());
    reply.add("permissions", join(security->getRoles()));
    reply.add("groups", join(security->getGroups()));
    reply.add("queryPrefix", security->getQueryPrefix());
    reply.add("queryTimeout", security->getQueryTimeout());
    reply.add("threshold", security->getThreshold());
    request.reply(response);
    response.setResponse(reply);
    sendResponse(channel, response);
}

UsersFolderPtr UsersFolder::create(FolderNodePtr const& root)
{
    auto users = root->addChild<UsersFolder>(std::make_shared<UsersFolder>());
    users->addChildFolder(ACCOUNTS);
    unsigned char salt[32];
    OpenSSL::rand_bytes(salt, sizeof(salt));
    std::lock_guard lock(users->_mutex);
    users->_salt.assign(reinterpret_cast<char const*>(salt), sizeof(salt));
    return users;
}

UsersFolderPtr UsersFolder::find(ServerNodePtr const& anyNode)
{
    ServerManagerPtr const root = anyNode ? anyNode->getRoot(false) : nullptr;
    return root ? root->getChild<UsersFolder>(NAME, false) : nullptr;
}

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

std::string UsersFolder::getGlobalPasswordSalt() const
{
    std::lock_guard lock(_mutex);
    return _salt;
}

std::string UsersFolder::getGlobalPasswordSaltBase64() const
{
    std::string const salt = getGlobalPasswordSalt();
    std::string text;
    base64Encode(salt.begin(), salt.end(), std::back_inserter(text));
    return text;
}

UserFolderPtr UsersFolder::addAccount(std::string const& name)
{
    return getChildFolder(ACCOUNTS, true)->addChild<UserFolder>(std::make_shared<UserFolder>(name));
}

std::optional<std::string> UsersFolder::getGroupRoles(std::string const& group) const
{
    std::lock_guard lock(_mutex);
    auto const it = _groups.find(group);
    return it == _groups.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void UsersFolder::setGroupRoles(std::string const& group, std::string const& roles)
{
    std::lock_guard lock(_mutex);
    _groups[group] = roles;
}

bool UsersFolder::isRoleDefined(std::string const& role) const
{
    std::lock_guard lock(_mutex);
    return _roles.count(role) != 0;
}

void UsersFolder::defineRole(std::string const& role)
{
    std::lock_guard lock(_mutex);
    _roles.insert(role);
}

std::string UsersFolder::getRestrictTrustedPermissions() const
{
    std::lock_guard lock(_mutex);
    return _restrictTrusted;
}

void UsersFolder::setRestrictTrustedPermissions(std::string const& groups)
{
    std::lock_guard lock(_mutex);
    _restrictTrusted = groups;
}

std::uint32_t UsersFolder::getLoginFailureLockout() const
{
    std::lock_guard lock(_mutex);
    return _lockoutFailures;
}

std::uint32_t UsersFolder::getLockoutTime() const
{
    std::lock_guard lock(_mutex);
    return _lockoutTime;
}

void UsersFolder::setLockout(std::uint32_t failures, std::uint32_t seconds)
{
    std::lock_guard lock(_mutex);
    _lockoutFailures = failures;
    _lockoutTime = seconds;
}

} // namespace zt
