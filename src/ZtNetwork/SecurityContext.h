#pragma once

// The rights of one login session: user, authentication type, groups, roles and query limits. Built
// once, then only read. The internal context (authentication type "internal") passes every check.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace zt {

namespace net {
class Message;
}

class ServerNode;
class ServerManager;
class StringParams;
using ServerNodePtr = std::shared_ptr<ServerNode>;
using ServerManagerPtr = std::shared_ptr<ServerManager>;

class SecurityContext {
public:
    using GroupsSet = std::set<std::string>;
    static constexpr char const* AUTH_INTERNAL = "internal";
    // The authentication type of a session that a trusted peer or an access token vouches for.
    static constexpr char const* AUTH_TRUSTED = "trusted";
    static constexpr char const* MODULE = "Security";

    explicit SecurityContext(std::string username = {}, std::string authType = AUTH_INTERNAL, GroupsSet groups = {},
                             std::set<std::string> roles = {}, std::string queryPrefix = {},
                             std::uint32_t threshold = 0, std::uint32_t queryTimeout = 0,
                             std::int16_t queryPriority = 0);

    // The local-account context: the account "/users/accounts/<user>" must exist.
    SecurityContext(ServerManagerPtr const& root, std::string const& username);
    // The trusted context: `names` are the user's groups, or its roles when rolesGiven; `params` the
    // limits the peer supplied ("queryTimeout", "sessionThreshold", "queryPrefix", "queryPriority").
    // zt::LogicError (module "Security", code 110) when no name is defined here.
    SecurityContext(ServerManagerPtr const& root, std::string const& username, GroupsSet const& names,
                    StringParams const& params, bool rolesGiven);

    // The context of a session, keyed on the authentication type the server gave it (never on what
    // a client sent): "internal", "trusted" (groups from "group", else roles from "role" and
    // "permission"), else the local account.
    static std::shared_ptr<SecurityContext const> forSession(ServerManagerPtr const& root, std::string const& username,
                                                             std::string const& authType, StringParams const& params);

    std::string const& username() const { return _username; }
    std::string const& getUsername() const { return _username; }
    std::string const& getAuthType() const { return _authType; }
    GroupsSet const& getGroups() const { return _groups; }
    std::set<std::string> const& getRoles() const { return _roles; }
    std::string const& getQueryPrefix() const { return _queryPrefix; }
    std::uint32_t getThreshold() const { return _threshold; }
    std::uint32_t getQueryTimeout() const { return _queryTimeout; }
    std::int16_t getQueryPriority() const { return _queryPriority; }

    // One alternative: every "&"-joined role (blanks trimmed, empty pieces ignored) is held. An empty
    // alternative grants nothing.
    bool hasRole(std::string const& alternative) const;
    // A role expression: one of its ","-separated alternatives is met. Empty alternatives are skipped,
    // so an empty text, or one of separators only, grants nothing.
    bool hasRoles(std::string const& roles) const;
    // Whether the request may be handled by the target: passes through when it has further hops or
    // names a message the target does not handle; else the roles the target declares for it.
    bool canDeliver(net::Message const& request, ServerNodePtr const& target) const;
    // Whether a channel may be opened to the node: the roles of all its messages.
    bool canDeliver(ServerNodePtr const& target) const;
    // zt::SecurityError (module "Security", code 202) unless hasRole(role).
    void requireRole(std::string const& role) const;

private:
    bool isInternal() const { return _authType == AUTH_INTERNAL; }
    // Every non-empty "&"-joined role of the alternative is held, and there is one.
    bool meetsAlternative(std::string_view alternative) const;
    void settleTrustedLimits(ServerManagerPtr const& root, StringParams const& params);
    void addOwnRoles();

    std::string _username;
    std::string _authType;
    GroupsSet _groups;
    std::set<std::string> _roles;
    std::string _queryPrefix;
    std::uint32_t _threshold = 0;
    std::uint32_t _queryTimeout = 0;
    std::int16_t _queryPriority = 0;
};

} // namespace zt
