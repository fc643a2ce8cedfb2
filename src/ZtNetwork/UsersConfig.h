#pragma once

// "/users/config": the password rules, the lock-out after failed logins and the groups that bound a
// trusted session's rights; and the account's "password" setting, which holds only the salted
// digest of a password and never shows it.

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerNodeFactory.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zt {

class PasswordValidation;

class UsersConfigFolder : public FolderNode {
public:
    static constexpr char const* NAME = "config";
    static constexpr char const* LOWERCASE_MIN = "password.alpha.lowercase.min";
    static constexpr char const* UPPERCASE_MIN = "password.alpha.uppercase.min";
    static constexpr char const* LENGTH_MIN = "password.length.min";
    static constexpr char const* LENGTH_MAX = "password.length.max";
    static constexpr char const* NUMERIC_MIN = "password.numeric.min";
    static constexpr char const* SYMBOL_MIN = "password.symbol.min";
    static constexpr char const* LOCKOUT = "account.login.failure.lockout";
    static constexpr char const* LOCKOUT_TIME = "account.lockout.time";
    static constexpr char const* RESTRICT_TRUSTED = "restrict.trusted.permissions";

    UsersConfigFolder();
    ~UsersConfigFolder() override;

    void onTreeAdd(ServerManagerPtr const& manager) override;
    std::shared_ptr<PasswordValidation> getPasswordValidator() const { return _validator; }
    // Keeps the validator's rule slot in step with a rule value.
    void onNodeChanged(ServerNodePtr const& node, std::uint32_t flags);

private:
    std::vector<boost::signals2::scoped_connection> _connections;
    std::shared_ptr<PasswordValidation> _validator;
};

class PasswordConfig : public ConfigNode {
public:
    static constexpr std::uint64_t TYPE = 0x5400000000000ull;
    static constexpr char const* NAME = "password";
    static constexpr char const* MASK = "********";

    explicit PasswordConfig(std::string const& roles);

    // Upper-case hex SHA-256 of the text; `salt` of the text followed by the installation salt.
    static std::string hash(std::string const& text);
    std::string salt(std::string const& text) const;
    // The inner digest a password gives: a clear one checked against the rules (native accounts)
    // and hashed, or a digest (`isHash`) checked for its form. Throws on refusal.
    std::string innerDigest(std::string const& text, bool isHash) const;
    // A digest checked for 64 hex digits (LogicError "Engine" 111 otherwise), upper-cased.
    static std::string normalizeDigest(std::string const& text);

    // "isHash" in the parameters says the text is a digest. True when the stored value changed.
    using ConfigNode::setValue;
    bool setValue(std::string const& value, StringParams const& params, ChannelNodePtr channel) override;
    // Stores salt(digest); the caller checked the digest.
    bool setPasswordHash(std::string const& digest, StringParams const& params, ChannelNodePtr channel);

    void onTreeAdd(ServerManagerPtr const& manager) override;
    void finalInit() override;
    void onTreeDestroy() override {}
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;
    TelemetryResult doTelemetry(std::uint32_t level, TelemetryFilter const& filter) const override;

protected:
    std::string onGetValue() override { return MASK; }
    void onInfoMsg(ChannelNodePtr const& channel, net::NodeInfo& record, std::uint64_t options) override;
    void onSetAudit(ChannelNodePtr const& channel, std::string const& oldValue, std::string const& newValue) override;
    void onSet(net::Message const& request, net::Message& response, ChannelNodePtr channel) override;

private:
    // The rule check of a clear password: only for an account whose "auth.type" is "kestrovane".
    void checkRules(std::string const& text) const;

    std::weak_ptr<FolderNode> _accountConfig;
    std::weak_ptr<PasswordValidation> _validator;
};

class PasswordNodeFactory : public ServerNodeFactory {
public:
    ServerNodePtr create(XmlElement const& element, KestrovaneVersion const& version) override;
};

class UserNodeFactory : public ServerNodeFactory {
public:
    ServerNodePtr create(XmlElement const& element, KestrovaneVersion const& version) override;
};

} // namespace zt
