#include "ZtNetwork/UserFolder.h"

#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UsersConfig.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtNetwork/UsersGroups.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Debug.h"
#include "ZtCore/KestrovaneVersion.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Values/NumberValidation.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <charconv>
#include <limits>
#include <optional>
#include <vector>

namespace zt {

namespace {

// A setting's text as a decimal number of the target's width; anything else is an error of the
// account's value, not a crash.
template <class T> T accountNumber(std::string const& text, std::string const& setting)
{
    T value{};
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        ThrowException(
            LogicError(fi18n("The user setting %1% has the value '%2%', which is not a valid number", setting, text),
                       "Engine", 111),
            __PRETTY_FUNCTION__, __LINE__);
    return value;
}

boost::posix_time::ptime accountTime(UserFolder::Clock::time_point when)
{
    auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::microseconds(micros);
}

UserFolder::Clock::time_point accountClock(boost::posix_time::ptime const& when)
{
    auto const micros = (when - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_microseconds();
    return UserFolder::Clock::time_point(std::chrono::microseconds(micros));
}

} // namespace

// ---- login statistics

LoginStatNode::LoginStatNode(std::string const& name, std::string const& display) : StatNode(name, display) {}

void LoginStatNode::saveXml(XmlDocument* doc, bool close) const
{
    TreeLock const lock(requireTreeMutex());
    std::string const& value = getValueNl();
    if (value.empty() || value == "0")
        return;
    XmlElement* const element = doc->pushElement(getTypeString());
    element->createAttribute(NODE_NAME_ATTR).setValue(getName());
    element->createAttribute("value").setValue(value);
    element->createAttribute(INSTANCE_ATTR).setValue(getInstance());
    if (close)
        doc->pop();
}

void LoginStatNode::loadXml(XmlElement const& element, KestrovaneVersion const&)
{
    TreeLock const lock(requireTreeMutex());
    if (!element.hasAttribute(NODE_NAME_ATTR))
        ThrowException(Exception(fi18n("The server node does not have a name attribute"), "", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    std::string const name = element.getAttributeValue(NODE_NAME_ATTR, std::string(), false);
    if (!name.empty() && name != _info.name) {
        _info.name = name;
        _info.path = ServerManager::buildPath(shared_from_this());
    }
    if (!element.hasAttribute("value"))
        return;
    std::string value = element.getAttributeValue("value", std::string(), false);
    if (value == _info.value)
        return;
    _info.value = std::move(value);
    changeSignal()(shared_from_this(), 0);
}

// ---- the account

UserFolder::UserFolder(std::string name, std::string password, std::string groups, std::string authType,
                       StringParams params)
    : FolderNode(std::move(name), {}, TYPE), _password(std::move(password)), _groups(std::move(groups)),
      _authType(std::move(authType)), _params(std::move(params))
{
    getUsage().setDescription(fi18n("Folder for information about the user %1%", getName()));
}

void UserFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    TreeLock const lock(_treeMutex);
    std::string const managerRoles = UsersFolder::ROLE_USERS;
    std::string const ownerOrManager = getName() + ".owner" + ROLE_OPERATOR_OR + managerRoles;
    auto const param = [this](char const* name, std::string const& fallback) {
        std::string value = fallback;
        _params.get(name, value);
        return value;
    };
    auto const setting = [](FolderNodePtr const& folder, std::shared_ptr<ConfigNode> node, char const* description) {
        node->getUsage().setDescription(fi18n(description));
        return folder->addChild<ConfigNode>(std::move(node));
    };

    FolderNodePtr const config = addChildFolder(CONFIG);
    setting(config, std::make_shared<UserGroupsConfig>(_groups, ownerOrManager, managerRoles),
            "Groups this user belongs to");
    setting(config,
            std::make_shared<ConfigNode>("auth.type", fi18n("Authentication Type"), _authType, ownerOrManager,
                                         managerRoles,
                                         std::make_shared<StringEnumValidation>(UsersFolder::AUTH_TYPES, ',')),
            "The login authentication scheme for this user");
    auto const password = std::static_pointer_cast<PasswordConfig>(
        setting(config, std::make_shared<PasswordConfig>(ownerOrManager), "The hashed password for this user"));
    if (_authType == AUTH_KESTROVANE && !_password.empty()) {
        bool hashed = false;
        StringParams how;
        try {
            _params.get("pwdIsHashed", hashed);
            how.add("isHash", hashed);
            password->setValue(_password, how, nullptr);
        } catch (Exception const& error) {
            Log::log(LogLevel::Warning, "Password",
                     fi18n("Invalid password detected for user %1%, please correct: %2%", getName(), error.message()));
        }
    }
    setting(config,
            std::make_shared<ConfigNode>("query.timeout", fi18n("Query Timeout"), param("queryTimeout", "60"),
                                         managerRoles, managerRoles,
                                         std::make_shared<UnsignedRangeValidation>(0, 43200, false)),
            "Maximum query running time for this user in minutes");
    setting(config,
            std::make_shared<ConfigNode>("query.priority", fi18n("Query Priority"), "20", managerRoles, managerRoles,
                                         std::make_shared<SignedRangeValidation>(-20, 20, false)),
            "The user's SDK query priority");
    setting(config,
            std::make_shared<ConfigNode>("description", fi18n("Description"), param("description", ""), ownerOrManager,
                                         managerRoles, nullptr),
            "Description of this user account");
    setting(config,
            std::make_shared<ConfigNode>("display.name", fi18n("Display Name"), param("displayName", ""),
                                         ownerOrManager, managerRoles, nullptr),
            "Display name for this user account");
    setting(config,
            std::make_shared<ConfigNode>("email", fi18n("Email Address"), param("email", ""), ownerOrManager,
                                         managerRoles, nullptr),
            "Email address for this user account");
    auto const prefix =
        std::make_shared<ConfigNode>("query.prefix", fi18n("Query Prefix"), "", managerRoles, managerRoles, nullptr);
    prefix->setMaxLength(4096);
    setting(config, prefix,
            "Query filter applied to every query performed by this user account, used to restrict query results "
            "seen by this user");
    prefix->setValue(param("queryPrefix", ""));
    setting(config,
            std::make_shared<ConfigNode>("session.threshold", fi18n("Session Threshold"),
                                         param("sessionThreshold", "0"), managerRoles, managerRoles,
                                         std::make_shared<UnsignedRangeValidation>(0, 4294967295ull, false)),
            "When set greater than zero, a query optimization will extrapolate the total session counts that exceed "
            "this value.  Session threshold is also passed in as part of the query, in which case the more "
            "restrictive threshold will be used.");

    FolderNodePtr const stats = addChildFolder(STATS);
    auto const stat = [&stats](char const* name, char const* display, StatNode::StatFormat format,
                               std::string const& description) {
        auto node = std::make_shared<LoginStatNode>(name, fi18n(display));
        node->setStatFormat(format);
        node->getUsage().setDescription(description);
        return stats->addChild<StatNode>(std::move(node));
    };
    stat(LAST_LOGIN_TIME, "Last Successful Login Date", StatNode::FORMAT_DATETIME,
         fi18n("The last successful login time"));
    stat(LOGIN_FAILURES, "Login Failures", StatNode::FORMAT_BASE10,
         "The number of failed login attempts since the last success")
        ->setValue("0");
    stat(LAST_FAILURE_TIME, "Last Login Failure Time", StatNode::FORMAT_DATETIME,
         fi18n("The date of the last login failure"));

    _password.clear();
    _groups.clear();
    _params = StringParams();
    FolderNode::finalInit();
}

void UserFolder::loadXml(XmlElement const& element, KestrovaneVersion const& version)
{
    FolderNode::loadXml(element, version);
    TreeLock const lock(_treeMutex);
    FolderNodePtr const config = configFolder();
    ConfigNodePtr const level = config->getChildConfig("query.level", false);
    if (!level)
        return;
    // Older files keep a query level; its minutes come from the same file's SDK settings.
    std::string minutes[3] = {"60", "45", "30"};
    if (ServerManagerPtr const root = getRoot(false)) {
        if (FolderNodePtr const sdk = root->getFolderPath("/sdk/config", false)) {
            for (int i = 0; i < 3; ++i)
                if (auto const node = sdk->getChildConfig("query.level." + std::to_string(i + 1) + ".minutes", false))
                    minutes[i] = node->getValue();
        }
    }
    std::string const text = level->getValue();
    std::string const& chosen = text == "1" ? minutes[0] : text == "2" ? minutes[1] : minutes[2];
    ConfigNodePtr const timeout = config->getChildConfig("query.timeout", false);
    ZtAssert(timeout);
    timeout->setValue(chosen, StringParams(), nullptr);
    config->removeChild(std::static_pointer_cast<ServerNode>(level));
}

std::shared_ptr<FolderNode> UserFolder::configFolder() const
{
    return getChildFolder(CONFIG, true);
}

std::shared_ptr<PasswordConfig> UserFolder::passwordNode() const
{
    return configFolder()->getChild<PasswordConfig>(PasswordConfig::NAME, true);
}

StatNodePtr UserFolder::loginStat(char const* name) const
{
    return getChildFolder(STATS, true)->getChild<StatNode>(name, true);
}

std::string UserFolder::getValue(std::string const& name) const
{
    if (!getRoot(false)) {
        if (name == "password")
            return _password;
        if (name == "groups")
            return _groups;
        if (name == "auth.type")
            return _authType;
        return _params[name];
    }
    ConfigNodePtr const node = configFolder()->getChildConfig(name, false);
    if (!node)
        ThrowException(LogicError(fi18n("Unable to retrieve user setting %1%", name), "", 0), __PRETTY_FUNCTION__,
                       __LINE__);
    return node->getValue();
}

void UserFolder::setValue(std::string const& name, std::string const& value)
{
    if (!getRoot(false)) {
        if (name == "password")
            _password = value;
        else if (name == "groups")
            _groups = value;
        else if (name == "auth.type")
            _authType = value;
        _params.setOrAdd(name, value);
        return;
    }
    ConfigNodePtr const node = configFolder()->getChildConfig(name, false);
    if (!node)
        ThrowException(LogicError(fi18n("Unable to set user setting %1%", name), "", 0), __PRETTY_FUNCTION__, __LINE__);
    node->setValue(value, StringParams(), nullptr);
}

std::string UserFolder::getAuthType() const
{
    return getValue("auth.type");
}

void UserFolder::setAuthType(std::string const& type)
{
    setValue("auth.type", type);
}

std::string UserFolder::getPassword() const
{
    return getValue("password");
}

void UserFolder::setPassword(std::string const& text, bool hashed)
{
    if (!getRoot(false)) {
        setValue("password", text);
        _params.setOrAdd("pwdIsHashed", hashed);
        return;
    }
    StringParams how;
    how.add("isHash", hashed);
    passwordNode()->setValue(text, how, nullptr);
}

std::string UserFolder::getGroups() const
{
    return getValue("groups");
}

void UserFolder::setGroups(std::string const& groups)
{
    setValue("groups", groups);
}

std::uint16_t UserFolder::getQueryTimeout() const
{
    return accountNumber<std::uint16_t>(getValue("query.timeout"), "query.timeout");
}

void UserFolder::setQueryTimeout(std::uint32_t minutes)
{
    setValue("query.timeout", std::to_string(minutes));
}

std::int16_t UserFolder::getQueryPriority() const
{
    return accountNumber<std::int16_t>(getValue("query.priority"), "query.priority");
}

void UserFolder::setDescription(std::string const& text)
{
    setValue("description", text);
}

void UserFolder::setDisplayName(std::string const& text)
{
    setValue("display.name", text);
}

void UserFolder::setEmail(std::string const& text)
{
    setValue("email", text);
}

std::string UserFolder::getQueryPrefix() const
{
    return getValue("query.prefix");
}

void UserFolder::setQueryPrefix(std::string const& text)
{
    setValue("query.prefix", text);
}

std::uint32_t UserFolder::getSessionThreshold() const
{
    return accountNumber<std::uint32_t>(getValue("session.threshold"), "session.threshold");
}

void UserFolder::setSessionThreshold(std::uint32_t count)
{
    setValue("session.threshold", std::to_string(count));
}

void UserFolder::setQueryLimits(std::uint32_t timeout, std::string const& prefix, std::int16_t priority,
                                std::uint32_t threshold)
{
    setQueryTimeout(timeout);
    setQueryPrefix(prefix);
    setValue("query.priority", std::to_string(priority));
    setSessionThreshold(threshold);
}

void UserFolder::update(StringParams const& params)
{
    ZtAssert(getRoot(false) != nullptr);
    TreeLock const lock(_treeMutex);
    FolderNodePtr const config = configFolder();
    // Every value is checked and converted first; only then is anything stored.
    std::vector<std::pair<ConfigNodePtr, std::string>> writes;
    auto const plan = [&](char const* setting, std::string const& value) {
        ConfigNodePtr const node = config->getChildConfig(setting, true);
        node->checkLength(value);
        writes.emplace_back(node, value);
    };
    auto const number = [&params](char const* name) -> std::optional<std::uint32_t> {
        std::string text;
        if (!params.get(name, text))
            return std::nullopt;
        return accountNumber<std::uint32_t>(text, name);
    };
    std::string text;
    std::optional<std::string> digest;
    if (params.get("password", text)) {
        bool hashed = false;
        params.get("pwdIsHashed", hashed);
        digest = passwordNode()->innerDigest(text, hashed);
    }
    if (params.get("groups", text)) {
        auto const groups = config->getChild<UserGroupsConfig>("groups", true);
        groups->check(text);
        groups->checkLength(text);
        writes.emplace_back(groups, text);
    }
    if (params.get("authType", text)) {
        StringEnumValidation(UsersFolder::AUTH_TYPES, ',').validate(text);
        plan("auth.type", text);
    }
    if (auto const minutes = number("queryTimeout")) {
        plan("query.timeout", std::to_string(*minutes));
    } else if (auto const level = number("queryLevel")) {
        if (*level >= 1 && *level <= 3)
            plan("query.timeout", *level == 1 ? "60" : *level == 2 ? "45" : "30");
    }
    for (auto const& [name, setting] :
         {std::pair{"displayName", "display.name"}, std::pair{"email", "email"},
          std::pair{"description", "description"}, std::pair{"queryPrefix", "query.prefix"}})
        if (params.get(name, text))
            plan(setting, text);
    if (auto const threshold = number("sessionThreshold"))
        plan("session.threshold", std::to_string(*threshold));

    if (digest)
        passwordNode()->setPasswordHash(*digest, StringParams(), nullptr);
    for (auto const& [node, value] : writes) {
        if (auto const groups = std::dynamic_pointer_cast<UserGroupsConfig>(node))
            groups->store(value);
        else
            node->setValue(value, StringParams(), nullptr);
    }
}

void UserFolder::getGroupsRoles(std::set<std::string>& roles) const
{
    UsersFolder::GroupsSet groups;
    UsersFolder::parseCommas(getGroups(), groups);
    if (UsersFolderPtr const users = UsersFolder::find(std::const_pointer_cast<ServerNode>(shared_from_this()))) {
        for (std::string const& group : groups) {
            try {
                if (auto const groupRoles = users->getGroupRoles(group))
                    UsersFolder::parseCommas(*groupRoles, roles);
            } catch (std::exception const& error) {
                OUTPUT_STRING(std::string(error.what()));
            }
        }
    }
    roles.erase(ServerNode::ROLE_OWNER);
    roles.insert(getName() + ".owner");
    roles.insert(ServerNode::ROLE_EVERYONE);
}

// ---- login statistics

std::uint32_t UserFolder::getLoginFailures() const
{
    std::string const text = loginStat(LOGIN_FAILURES)->getValue();
    return text.empty() ? 0 : accountNumber<std::uint32_t>(text, LOGIN_FAILURES);
}

UserFolder::Clock::time_point UserFolder::getLastLoginFailureTime() const
{
    StatNodePtr const stat = loginStat(LAST_FAILURE_TIME);
    if (stat->getValue().empty())
        return {};
    try {
        return accountClock(stat->getDate());
    } catch (Exception const&) {
        // An unreadable time counts as none: the lock then lasts until "unlock".
        return {};
    }
}

void UserFolder::setFailures(std::uint32_t count, Clock::time_point when)
{
    TreeLock const lock(_treeMutex);
    loginStat(LOGIN_FAILURES)->setValue(std::to_string(count));
    StatNodePtr const time = loginStat(LAST_FAILURE_TIME);
    if (when == Clock::time_point{})
        time->setValue(std::string());
    else
        time->setValue(accountTime(when));
}

UserFolder::Verdict UserFolder::attemptLogin(std::uint32_t lockout, std::uint32_t locktime, Clock::time_point now,
                                             std::function<Verdict()> const& check)
{
    std::lock_guard attempt(_loginMutex);
    std::uint32_t failures = 0;
    try {
        failures = getLoginFailures();
    } catch (Exception const&) {
        failures = 0;
    }
    if (lockout != 0 && failures >= lockout) {
        Clock::time_point const last = getLastLoginFailureTime();
        bool const over = last != Clock::time_point{} && locktime != 0 && now - last > std::chrono::seconds(locktime);
        if (!over)
            return Verdict::Locked;
        // The lock is over: count and time go together, or a later uncounted refusal would leave a
        // count at the limit with no time, which never expires.
        failures = 0;
        setFailures(0, {});
    }
    Verdict const verdict = check();
    if (verdict == Verdict::Refused)
        setFailures(failures < std::numeric_limits<std::uint32_t>::max() ? failures + 1 : failures, now);
    return verdict;
}

void UserFolder::resetLoginFailures()
{
    TreeLock const lock(_treeMutex);
    loginStat(LAST_LOGIN_TIME)->setValue(boost::posix_time::second_clock::universal_time());
    loginStat(LAST_FAILURE_TIME)->setValue(std::string());
    loginStat(LOGIN_FAILURES)->setValue("0");
}

void UserFolder::clearLoginFailures()
{
    loginStat(LOGIN_FAILURES)->setValue("0");
}

} // namespace zt
