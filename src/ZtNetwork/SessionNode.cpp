#include "ZtNetwork/SessionNode.h"

#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UserFolder.h"

#include <atomic>

namespace zt {

namespace {
std::string nextSessionName()
{
    static std::atomic<std::uint64_t> counter{0};
    return "session" + std::to_string(++counter);
}
} // namespace

SessionNode::SessionNode(std::string username, std::string authType, StringParams params,
                         std::vector<std::uint32_t> route, std::shared_ptr<SecurityContext const> security)
    : FolderNode(nextSessionName(), "", TYPE), _username(std::move(username)), _authType(std::move(authType)),
      _params(std::move(params)), _route(std::move(route)), _security(std::move(security))
{
}

std::shared_ptr<SecurityContext const> SessionNode::getSecurity() const
{
    return _security;
}

void SessionNode::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    if (_authType != SecurityContext::AUTH_INTERNAL && _authType != SecurityContext::AUTH_TRUSTED) {
        if (auto const account = std::dynamic_pointer_cast<UserFolder>(
                manager->getFolderPath("/users/accounts/" + _username, false)))
            account->resetLoginFailures();
    }
}

} // namespace zt
