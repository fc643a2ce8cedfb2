#pragma once

// One account under "/users/accounts": its settings as configuration nodes in "config" (groups,
// authentication type, password, query limits, names) and its three login statistics in "stats",
// which are saved with the configuration so that failure counts and lock-outs survive a restart.

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/StatNode.h"

#include "ZtCore/StringParams.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace zt {

class PasswordConfig;

// A login statistic: saved when neither empty nor "0", restored without monitors or thresholds.
class LoginStatNode : public StatNode {
public:
    LoginStatNode(std::string const& name, std::string const& display);

    bool mustBeSaved() const override { return true; }
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;
    void saveXml(XmlDocument* doc, bool close) const override;
};

class UserFolder : public FolderNode {
public:
    using Clock = std::chrono::system_clock;
    static constexpr char const* AUTH_KESTROVANE = "kestrovane";
    static constexpr char const* AUTH_PAM = "pam";
    static constexpr std::uint64_t TYPE = 0x4100000000000ull;
    static constexpr char const* CONFIG = "config";
    static constexpr char const* STATS = "stats";
    static constexpr char const* LOGIN_FAILURES = "login.failures";
    static constexpr char const* LAST_LOGIN_TIME = "last.login.time";
    static constexpr char const* LAST_FAILURE_TIME = "last.login.failure.time";

    explicit UserFolder(std::string name, std::string password = {}, std::string groups = {},
                        std::string authType = AUTH_KESTROVANE, StringParams params = {});

    std::string getInstance() const override { return "user"; }
    void onTreeAdd(ServerManagerPtr const& manager) override;
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;

    // A setting of "config" by name; before the account joins the tree, its creation values.
    std::string getValue(std::string const& name) const;
    void setValue(std::string const& name, std::string const& value);

    std::string getAuthType() const;
    void setAuthType(std::string const& type);
    // The stored form: empty, or 64 upper-case hex digits of the salted digest.
    std::string getPassword() const;
    std::string getPasswordDigest() const { return getPassword(); }
    // A clear password (checked against the rules for a native account) or, with `hashed`, the
    // 64-hex-digit digest of one (checked for its form).
    void setPassword(std::string const& text, bool hashed);
    std::string getGroups() const;
    void setGroups(std::string const& groups);
    std::uint16_t getQueryTimeout() const;
    void setQueryTimeout(std::uint32_t minutes);
    std::int16_t getQueryPriority() const;
    void setDescription(std::string const& text);
    void setDisplayName(std::string const& text);
    void setEmail(std::string const& text);
    std::string getQueryPrefix() const;
    void setQueryPrefix(std::string const& text);
    std::uint32_t getSessionThreshold() const;
    void setSessionThreshold(std::uint32_t count);
    // For code that builds an account directly.
    void setQueryLimits(std::uint32_t timeout, std::string const& prefix, std::int16_t priority,
                        std::uint32_t threshold);

    // Checks every value of an "addOrMod" request ("password", "pwdIsHashed", "groups",
    // "authType", "queryTimeout", "queryLevel", "displayName", "email", "description",
    // "queryPrefix", "sessionThreshold"), then applies them all; a refused value changes nothing.
    void update(StringParams const& params);

    // Adds the account's roles: its groups' roles without "owner", its own owner role
    // ("<name>.owner") and "everyone".
    void getGroupsRoles(std::set<std::string>& roles) const;

    // The outcome of one login attempt's check.
    enum class Verdict { Accepted, Locked, Refused, RefusedUncounted };
    // Runs one attempt as a single step for this account: the lock check, then `check` (which
    // compares the answer), then the count of a refusal in the login statistics. A lock whose time
    // is over is lifted, count and time both. A locked account never reaches `check`.
    Verdict attemptLogin(std::uint32_t lockout, std::uint32_t locktime, Clock::time_point now,
                         std::function<Verdict()> const& check);
    std::uint32_t getLoginFailures() const;
    // Not set when no failure is counted.
    Clock::time_point getLastLoginFailureTime() const;
    // A new session of the account: login time now, failure count and time cleared.
    void resetLoginFailures();
    // The count alone cleared ("unlock").
    void clearLoginFailures();

private:
    std::shared_ptr<FolderNode> configFolder() const;
    StatNodePtr loginStat(char const* name) const;
    std::shared_ptr<PasswordConfig> passwordNode() const;
    void setFailures(std::uint32_t count, Clock::time_point when);

    // Creation values, used until the account joins the tree.
    std::string _password;
    std::string _groups;
    std::string _authType;
    StringParams _params;
    std::mutex _loginMutex; // one attempt at a time per account
};

} // namespace zt
