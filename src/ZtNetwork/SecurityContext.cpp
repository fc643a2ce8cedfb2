#include "ZtNetwork/SecurityContext.h"

#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerNode.h"

#include <boost/algorithm/string/trim.hpp>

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

std::string trimmed(std::string_view text)
{
    std::string out(text);
    boost::algorithm::trim(out);
    return out;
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

bool SecurityContext::hasRole(std::string const& alternative) const
{
    if (isInternal())
        return true;
    bool any = false;
    bool const missing = anyPiece(alternative, '&', [&](std::string_view piece) {
        std::string const role = trimmed(piece);
        if (role.empty())
            return false;
        any = true;
        return _roles.count(role) == 0;
    });
    return any && !missing;
}

bool SecurityContext::hasRoles(std::string const& roles) const
{
    if (isInternal())
        return true;
    return anyPiece(roles, ',', [&](std::string_view alternative) { return hasRole(std::string(alternative)); });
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

} // namespace zt
