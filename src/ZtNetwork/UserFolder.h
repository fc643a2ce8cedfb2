#pragma once

// One account under "/users/accounts" in its least form: authentication type, stored password
// digest, groups, query limits and the failed-login count with its time. The users-tree work
// completes it in place with configuration and statistic nodes.

#include "ZtNetwork/FolderNode.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace zt {

class UserFolder : public FolderNode {
public:
    using Clock = std::chrono::system_clock;
    static constexpr char const* AUTH_KESTROVANE = "kestrovane";
    static constexpr char const* AUTH_PAM = "pam";

    explicit UserFolder(std::string name);

    std::string getAuthType() const;
    void setAuthType(std::string const& type);
    // The stored digest: upper-case hex SHA-256 of the password, salted with the global salt.
    std::string getPasswordDigest() const;
    void setPasswordDigest(std::string const& digest);
    std::string getGroups() const;
    void setGroups(std::string const& groups);
    std::uint32_t getQueryTimeout() const;
    std::string getQueryPrefix() const;
    std::int16_t getQueryPriority() const;
    std::uint32_t getSessionThreshold() const;
    void setQueryLimits(std::uint32_t timeout, std::string const& prefix, std::int16_t priority,
                        std::uint32_t threshold);

    // The roles the account holds: its groups' roles without "owner", its own owner role
    // ("<name>.owner") and "everyone".
    void getGroupsRoles(std::set<std::string>& roles) const;

    // The outcome of one login attempt's check.
    enum class Verdict { Accepted, Locked, Refused, RefusedUncounted };
    // Runs one attempt as a single step for this account: the lock check, then `check` (which
    // compares the answer), then the count of a refusal. A lock whose time is over is lifted, count
    // and time both. A locked account never reaches `check`. Returns Locked or what `check` returned.
    Verdict attemptLogin(std::uint32_t lockout, std::uint32_t locktime, Clock::time_point now,
                         std::function<Verdict()> const& check);
    std::uint32_t getLoginFailures() const;
    // Not set when no failure is counted.
    Clock::time_point getLastLoginFailureTime() const;
    // A successful login's session clears the count.
    void resetLoginFailures();

private:
    mutable std::mutex _mutex;
    std::mutex _loginMutex; // one attempt at a time per account
    std::string _authType = AUTH_KESTROVANE;
    std::string _digest;
    std::string _groups;
    std::uint32_t _queryTimeout = 0;
    std::string _queryPrefix;
    std::int16_t _queryPriority = 0;
    std::uint32_t _sessionThreshold = 0;
    std::uint32_t _loginFailures = 0;
    Clock::time_point _lastFailure{};
};

} // namespace zt
