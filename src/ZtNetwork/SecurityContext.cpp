#include "ZtNetwork/SecurityContext.h"

#include "ZtCore/Debug.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/ServerNode.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"

#include <boost/format.hpp>

#include <string_view>

namespace zt {

namespace {

// Calls `piece` for each separator-delimited piece, empty ones included; stops when it returns true.
template <class Piece>
bool anyPiece(std::string_view text, char separator, Piece const& piece)
{
    while (true) {
        auto const end = text.find(separator);
        if (piece(text.substr(0, end)))
            return true;
        if (end == std::string_view::npos)
            return false;
        text.remove_prefix(end + 1);
    }
}

std::string_view securityTrimmed(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return {};
    auto const last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

} // namespace

SecurityContext::SecurityContext(std::string username, std::string authType, GroupsSet groups,
                                 std::set<std::string> roles, std::string queryPrefix, std::uint32_t threshold,
                                 std::uint32_t queryTimeout, std::int16_t queryPriority)
    : _username(std::move(username)), _authType(std::move(authType)), _groups(std::move(groups)),
      _roles(std::move(roles)), _queryPrefix(std::move(queryPrefix)), _threshold(threshold),
      _queryTimeout(queryTimeout), _queryPriority(queryPriority)
{
}

SecurityContext::SecurityContext(ServerManagerPtr const& root, std::string const& username) : _username(username)
{
    auto const account =
        ServerNode::cast<UserFolder>(root->getFolderPath(std::string("/users/accounts/") + username, true));
    _authType = account->getAuthType();
    _queryTimeout = account->getQueryTimeout();
    _queryPrefix = account->getQueryPrefix();
    _queryPriority = account->getQueryPriority();
    _threshold = account->getSessionThreshold();
    UsersFolder::parseCommas(account->getGroups(), _groups);
    account->getGroupsRoles(_roles);
}

SecurityContext::SecurityContext(ServerManagerPtr const& root, std::string const& username, GroupsSet const& names,
                                 StringParams const& params, bool rolesGiven)
    : _username(username)
{
    if (!rolesGiven)
        _groups = names;
    settleTrustedLimits(root, params);

    auto const users = ServerNode::cast<UsersFolder>(root->getFolderPath("/users", true));
    std::string const restriction = users->getRestrictTrustedPermissions();
    bool matched = false;
    std::string undefined;
    for (std::string const& name : names) {
        try {
            if (rolesGiven) {
                if (users->isRoleDefined(name)) {
                    _roles.insert(name);
                    matched = true;
                }
            } else if (auto const groupRoles = users->getGroupRoles(name)) {
                matched = true;
                UsersFolder::parseCommas(*groupRoles, _roles);
            } else {
                undefined += (undefined.empty() ? "" : ", ") + name;
            }
        } catch (std::exception const& e) {
            OUTPUT_STRING(std::string(e.what()));
        }
    }
    if (!undefined.empty())
        Log::log(LogLevel::Debug, MODULE,
                 boost::format("Ignoring groups %2% for user %1% that are not defined on this service") % username %
                     undefined);
    if (!matched)
        ThrowException(LogicError(fi18n("User %1% trusted login does not contain any matching groups %2% and cannot "
                                        "be authenticated",
                                        username, undefined),
                                  MODULE, 110),
                       __PRETTY_FUNCTION__, __LINE__);

    if (!restriction.empty()) {
        GroupsSet allowedGroups;
        UsersFolder::parseCommas(restriction, allowedGroups);
        std::set<std::string> allowed;
        for (std::string const& group : allowedGroups) {
            if (auto const groupRoles = users->getGroupRoles(group))
                UsersFolder::parseCommas(*groupRoles, allowed);
        }
        std::string stripped;
        for (auto it = _roles.begin(); it != _roles.end();) {
            if (allowed.count(*it)) {
                ++it;
                continue;
            }
            stripped += (stripped.empty() ? "" : ",") + *it;
            it = _roles.erase(it);
        }
        if (!stripped.empty())
            Log::log(LogLevel::Warning, MODULE,
                     fi18n("Trusted user %1% has been stripped of permission(s) '%2%' because of restrictions imposed "
                           "by /users/config/restrict.trusted.permissions",
                           username, stripped));
    }
    addOwnRoles();
    Log::log(LogLevel::Debug, MODULE,
             boost::format("Trusted user %1% has been granted QT: %2%  ST: %3%  QP: %4% QPri: %5%") % username %
                 _queryTimeout % _threshold % _queryPrefix % _queryPriority);
}

void SecurityContext::settleTrustedLimits(ServerManagerPtr const& root, StringParams const& params)
{
    bool const hasTimeout = params.get("queryTimeout", _queryTimeout);
    bool const hasPrefix = params.get("queryPrefix", _queryPrefix);
    bool const hasPriority = params.get("queryPriority", _queryPriority);
    bool const hasThreshold = params.get("sessionThreshold", _threshold);
    FolderNodePtr const folder = root->getFolderPath(std::string("/users/accounts/") + _username, false);
    if (!folder)
        return;
    auto const account = ServerNode::cast<UserFolder>(folder);
    auto settle = [&](bool supplied, auto& field, auto const& local, char const* setting) {
        if (supplied && field != local) {
            std::ostringstream value;
            value << field;
            Log::log(LogLevel::Warning, MODULE,
                     fi18n("User %1% has a mismatch for %2% in local account and trusted credentials.  Using "
                           "supplied value %3%.",
                           _username, setting, value.str()));
        } else {
            field = local;
        }
    };
    settle(hasTimeout, _queryTimeout, account->getQueryTimeout(), "query.timeout");
    settle(hasPrefix, _queryPrefix, account->getQueryPrefix(), "query.prefix");
    settle(hasPriority, _queryPriority, account->getQueryPriority(), "query.priority");
    settle(hasThreshold, _threshold, account->getSessionThreshold(), "session.threshold");
}

void SecurityContext::addOwnRoles()
{
    _roles.erase(ServerNode::ROLE_OWNER);
    _roles.insert(_username + ".owner");
    _roles.insert(ServerNode::ROLE_EVERYONE);
}

std::shared_ptr<SecurityContext const> SecurityContext::forSession(ServerManagerPtr const& root,
                                                                   std::string const& username,
                                                                   std::string const& authType,
                                                                   StringParams const& params)
{
    if (authType == AUTH_INTERNAL)
        return std::make_shared<SecurityContext const>();
    if (authType != AUTH_TRUSTED)
        return std::make_shared<SecurityContext const>(root, username);
    // Several values of one name are joined with "," and read back as one list.
    auto collect = [&params](std::initializer_list<char const*> names) {
        GroupsSet found;
        for (std::size_t i = 0; i < params.size(); ++i) {
            for (char const* name : names) {
                if (params.name(i) == name)
                    UsersFolder::parseCommas(params.value(i), found);
            }
        }
        return found;
    };
    StringParams limits;
    for (auto const& [name, value] : params) {
        if (name != "group" && name != "role" && name != "permission")
            limits.add(name, value);
    }
    if (params.exists("group"))
        return std::make_shared<SecurityContext const>(root, username, collect({"group"}), limits, false);
    return std::make_shared<SecurityContext const>(root, username, collect({"role", "permission"}), limits, true);
}

bool SecurityContext::hasRole(std::string const& alternative) const
{
    return isInternal() || meetsAlternative(alternative);
}

bool SecurityContext::meetsAlternative(std::string_view alternative) const
{
    bool any = false;
    std::string role;
    bool const missing = anyPiece(alternative, '&', [&](std::string_view piece) {
        std::string_view const name = securityTrimmed(piece);
        if (name.empty())
            return false;
        any = true;
        role.assign(name);
        return _roles.count(role) == 0;
    });
    return any && !missing;
}

bool SecurityContext::hasRoles(std::string const& roles) const
{
    if (isInternal())
        return true;
    return anyPiece(roles, ',', [&](std::string_view alternative) { return meetsAlternative(alternative); });
}

bool SecurityContext::canDeliver(net::Message const& request, ServerNodePtr const& target) const
{
    if (isInternal())
        return true;
    // Only a request still passing through (more than one hop to go) is let by; at the channel
    // (one hop to go) or at the target itself (none) the target's roles apply.
    if (request.countRemainingHops() > 1)
        return true;
    net::MsgName const name = request.getMsg();
    if (!target->supportsMessage(name))
        return true;
    return hasRoles(target->getRoles(name));
}

bool SecurityContext::canDeliver(ServerNodePtr const& target) const
{
    return isInternal() || hasRoles(target->getRoles());
}

void SecurityContext::requireRole(std::string const& role) const
{
    if (!hasRole(role))
        ThrowException(SecurityError(fi18n("The required permission '%1%' is missing to perform this operation.", role),
                                     MODULE, 202),
                       __PRETTY_FUNCTION__, __LINE__);
}

} // namespace zt
