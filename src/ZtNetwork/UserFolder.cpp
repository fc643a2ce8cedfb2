#include "ZtNetwork/UserFolder.h"

#include "ZtNetwork/ServerNode.h"
#include "ZtNetwork/UsersFolder.h"

#include <limits>

namespace zt {

UserFolder::UserFolder(std::string name) : FolderNode(std::move(name)) {}

std::string UserFolder::getAuthType() const
{
    std::lock_guard lock(_mutex);
    return _authType;
}

void UserFolder::setAuthType(std::string const& type)
{
    std::lock_guard lock(_mutex);
    _authType = type;
}

std::string UserFolder::getPasswordDigest() const
{
    std::lock_guard lock(_mutex);
    return _digest;
}

void UserFolder::setPasswordDigest(std::string const& digest)
{
    std::lock_guard lock(_mutex);
    _digest = digest;
}

std::string UserFolder::getGroups() const
{
    std::lock_guard lock(_mutex);
    return _groups;
}

void UserFolder::setGroups(std::string const& groups)
{
    std::lock_guard lock(_mutex);
    _groups = groups;
}

std::uint32_t UserFolder::getQueryTimeout() const
{
    std::lock_guard lock(_mutex);
    return _queryTimeout;
}

std::string UserFolder::getQueryPrefix() const
{
    std::lock_guard lock(_mutex);
    return _queryPrefix;
}

std::int16_t UserFolder::getQueryPriority() const
{
    std::lock_guard lock(_mutex);
    return _queryPriority;
}

std::uint32_t UserFolder::getSessionThreshold() const
{
    std::lock_guard lock(_mutex);
    return _sessionThreshold;
}

void UserFolder::setQueryLimits(std::uint32_t timeout, std::string const& prefix, std::int16_t priority,
                                std::uint32_t threshold)
{
    std::lock_guard lock(_mutex);
    _queryTimeout = timeout;
    _queryPrefix = prefix;
    _queryPriority = priority;
    _sessionThreshold = threshold;
}

void UserFolder::getGroupsRoles(std::set<std::string>& roles) const
{
    UsersFolder::GroupsSet groups;
    UsersFolder::parseCommas(getGroups(), groups);
    if (UsersFolderPtr const users = UsersFolder::find(std::const_pointer_cast<ServerNode>(shared_from_this()))) {
        for (std::string const& group : groups) {
            if (auto const groupRoles = users->getGroupRoles(group))
                UsersFolder::parseCommas(*groupRoles, roles);
        }
    }
    roles.erase(ServerNode::ROLE_OWNER);
    roles.insert(getName() + ".owner");
    roles.insert(ServerNode::ROLE_EVERYONE);
}

UserFolder::Verdict UserFolder::attemptLogin(std::uint32_t lockout, std::uint32_t locktime, Clock::time_point now,
                                             std::function<Verdict()> const& check)
{
    std::lock_guard attempt(_loginMutex);
    {
        std::lock_guard lock(_mutex);
        if (lockout != 0 && _loginFailures >= lockout) {
            bool const over = _lastFailure != Clock::time_point{} && locktime != 0 &&
                              now - _lastFailure > std::chrono::seconds(locktime);
            if (!over)
                return Verdict::Locked;
            // The lock is over: count and time go together, or a later uncounted refusal would
            // leave a count at the limit with no time, which never expires.
            _loginFailures = 0;
            _lastFailure = Clock::time_point{};
        }
    }
    Verdict const verdict = check();
    if (verdict == Verdict::Refused) {
        std::lock_guard lock(_mutex);
        if (_loginFailures < std::numeric_limits<std::uint32_t>::max())
            ++_loginFailures;
        _lastFailure = now;
    }
    return verdict;
}

std::uint32_t UserFolder::getLoginFailures() const
{
    std::lock_guard lock(_mutex);
    return _loginFailures;
}

UserFolder::Clock::time_point UserFolder::getLastLoginFailureTime() const
{
    std::lock_guard lock(_mutex);
    return _lastFailure;
}

void UserFolder::resetLoginFailures()
{
    std::lock_guard lock(_mutex);
    _loginFailures = 0;
    _lastFailure = Clock::time_point{};
}

} // namespace zt
