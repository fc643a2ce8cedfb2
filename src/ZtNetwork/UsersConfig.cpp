#include "ZtNetwork/UsersConfig.h"

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtNetwork/UsersGroups.h"

#include "ZtCore/Assert.h"
#include "ZtCore/AuditParams.h"
#include "ZtCore/KestrovaneVersion.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/MsgPack.h"
#include "ZtUtils/Crypto/KeyHash.h"
#include "ZtUtils/Values/NumberValidation.h"
#include "ZtUtils/Values/PasswordValidation.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <algorithm>
#include <cctype>

namespace zt {

namespace {

struct UsersRuleRow {
    char const* name;
    char const* display;
    char const* value;
    int range; // 0: 0-10, 1: 0-255, 2: 0-512, 3: 0-4294967295
    int slot;  // the validator's slot, -1 for none
    char const* description;
};

constexpr UsersRuleRow USERS_RULE_ROWS[] = {
    {UsersConfigFolder::LOWERCASE_MIN, "Password Alpha Lowercase Minimum", "0", 0, PasswordValidation::LOWERCASE_MIN,
     "Minimum number of lowercase letters required in password"},
    {UsersConfigFolder::UPPERCASE_MIN, "Password Alpha Uppercase Minimum", "0", 0, PasswordValidation::UPPERCASE_MIN,
     "Minimum number of uppercase letters required in password"},
    {UsersConfigFolder::LENGTH_MIN, "Password Length Minimum", "8", 1, PasswordValidation::LENGTH_MIN,
     "Minimum length of password"},
    {UsersConfigFolder::LENGTH_MAX, "Password Length Maximum", "128", 2, PasswordValidation::LENGTH_MAX,
     "Maximum length of password"},
    {UsersConfigFolder::NUMERIC_MIN, "Password Numeric Minimum", "0", 0, PasswordValidation::NUMERIC_MIN,
     "Minimum number of numbers required in password"},
    {UsersConfigFolder::SYMBOL_MIN, "Password Symbol Minimum", "0", 0, PasswordValidation::SYMBOL_MIN,
     "Minimum number of symbol characters (non-alphanumeric) required in password"},
    {UsersConfigFolder::LOCKOUT, "Account Login Failure Lockout", "0", 1, -1,
     "Maximum number of login failures allowed before account lockout.  Zero means no limit."},
    {UsersConfigFolder::LOCKOUT_TIME, "Account Lockout Time", "60", 3, -1,
     "Number of seconds an account remains locked out after too many login failures, zero means it will not "
     "automatically unlock (see unlock message on /users)"},
};

int usersRuleSlot(std::string const& name)
{
    for (auto const& row : USERS_RULE_ROWS)
        if (name == row.name)
            return row.slot;
    return -1;
}

} // namespace

// ---- "/users/config"

UsersConfigFolder::UsersConfigFolder() : FolderNode(NAME)
{
    getUsage().setDescription(fi18n("Folder containing password rules for all accounts"));
}

UsersConfigFolder::~UsersConfigFolder() = default;

void UsersConfigFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    FolderNode::onTreeAdd(manager);
    TreeLock const lock(_treeMutex);
    ValidationPtr const ranges[] = {
        std::make_shared<UnsignedRangeValidation>(0, 10, true),
        std::make_shared<UnsignedRangeValidation>(0, 255, true),
        std::make_shared<UnsignedRangeValidation>(0, 512, true),
        std::make_shared<UnsignedRangeValidation>(0, 4294967295ull, true),
    };
    std::string const roles = UsersFolder::ROLE_USERS;
    std::vector<ConfigNodePtr> rules;
    for (auto const& row : USERS_RULE_ROWS) {
        auto node =
            std::make_shared<ConfigNode>(row.name, fi18n(row.display), row.value, roles, roles, ranges[row.range]);
        node->setExternallyConfigurable(true);
        node->getUsage().setDescription(fi18n(row.description));
        rules.push_back(addChild<ConfigNode>(std::move(node)));
    }
    std::weak_ptr<ServerManager> const weakRoot = manager;
    auto const groupCheck = std::make_shared<FunctionValidation>(
        [weakRoot](std::string const& value) {
            ServerManagerPtr const root = weakRoot.lock();
            if (!root)
                return;
            FolderNodePtr const groups = root->getFolderPath("/users/groups", true);
            UsersFolder::GroupsSet names;
            UsersFolder::parseCommas(value, names);
            for (auto const& name : names)
                if (!groups->getChild(name, false))
                    ThrowException(ValidationError(fi18n("The group '%1%' does not exist under /users/groups", name),
                                                   "Validation", 122),
                                   __PRETTY_FUNCTION__, __LINE__);
        },
        fi18n("Verifies groups exists"));
    auto restrict = std::make_shared<ConfigNode>(RESTRICT_TRUSTED, fi18n("Restrict Trusted Permissions"), "", roles,
                                                 roles, groupCheck);
    restrict->getUsage().setDescription(
        fi18n("List of groups (separated by commas) indicating the permissible list of permissions for a trusted "
              "connection. If empty, all permissions are allowed."));
    addChild(std::move(restrict));

    _validator = std::make_shared<PasswordValidation>();
    _validator->set(PasswordValidation::LENGTH_MIN, 8);
    _validator->set(PasswordValidation::LENGTH_MAX, 128);
    for (auto const& node : rules) {
        if (usersRuleSlot(node->getName()) < 0)
            continue;
        _connections.emplace_back(node->changeSignal().connect(
            [this](ServerNodePtr changed, std::uint32_t flags) { onNodeChanged(changed, flags); }));
    }
}

void UsersConfigFolder::onNodeChanged(ServerNodePtr const& node, std::uint32_t flags)
{
    if (flags != 0 || !_validator)
        return;
    auto const config = std::dynamic_pointer_cast<ConfigNode>(node);
    if (!config)
        return;
    int const slot = usersRuleSlot(config->getName());
    if (slot < 0)
        return;
    // A value its range refuses (one read from a stored file is set unchecked) never becomes a
    // rule, nor its low bits: the rule in force stays, and the node is set back to it.
    std::uint32_t value = 0;
    bool valid = true;
    try {
        config->validate();
        value = config->getUInt32();
    } catch (std::exception const&) {
        valid = false;
    }
    if (valid && value <= 0xFFFF) {
        _validator->set(slot, static_cast<std::uint16_t>(value));
        return;
    }
    std::string const kept = std::to_string(_validator->get()[static_cast<std::size_t>(slot)]);
    Log::log(LogLevel::Warning, "Users",
             fi18n("The value '%1%' of %2% is out of its range; the rule stays %3%", config->getValue(),
                   config->getPath(), kept));
    config->setValue(kept, StringParams(), nullptr);
}

// ---- an account's password

PasswordConfig::PasswordConfig(std::string const& roles)
    : ConfigNode(NAME, fi18n("Password"), "", roles, roles, nullptr)
{
    setInstance("password");
    setType(TYPE | (getType() & ~TYPE_KIND_MASK & ~TYPE_CATEGORY_MASK));
}

std::string PasswordConfig::hash(std::string const& text)
{
    Sha256KeyHash digest;
    digest.update(text.data(), text.size());
    digest.finalize();
    std::string hex = digest.getHexHash();
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

std::string PasswordConfig::salt(std::string const& text) const
{
    UsersFolderPtr const users = UsersFolder::find(std::const_pointer_cast<ServerNode>(shared_from_this()));
    if (!users)
        ThrowException(LogicError(fi18n("Server path (%1%) does not exist", "/users"), "Engine", 101),
                       __PRETTY_FUNCTION__, __LINE__);
    return hash(text + users->getGlobalPasswordSalt());
}

std::string PasswordConfig::normalizeDigest(std::string const& text)
{
    std::string digest = text;
    std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::toupper(c); });
    if (digest.size() != 64)
        ThrowException(LogicError(fi18n("Cannot set the password as a SHA256 hash, the length must be 64 characters"),
                                  "Engine", 111),
                       __PRETTY_FUNCTION__, __LINE__);
    if (digest.find_first_not_of("0123456789ABCDEF") != std::string::npos)
        ThrowException(LogicError(fi18n("Cannot set the password as a SHA256 hash, the value contains illegal hex "
                                        "digits"),
                                  "Engine", 111),
                       __PRETTY_FUNCTION__, __LINE__);
    return digest;
}

void PasswordConfig::checkRules(std::string const& text) const
{
    auto const validator = _validator.lock();
    FolderNodePtr const config = _accountConfig.lock();
    if (!validator || !config)
        return;
    if (config->getChildConfig("auth.type", true)->getValue() == UserFolder::AUTH_KESTROVANE)
        validator->validate(text);
}

std::string PasswordConfig::innerDigest(std::string const& text, bool isHash) const
{
    if (isHash)
        return normalizeDigest(text);
    checkRules(text);
    return hash(text);
}

bool PasswordConfig::setValue(std::string const& value, StringParams const& params, ChannelNodePtr channel)
{
    bool isHash = false;
    params.get("isHash", isHash);
    return setPasswordHash(innerDigest(value, isHash), StringParams(), std::move(channel));
}

bool PasswordConfig::setPasswordHash(std::string const& digest, StringParams const& params, ChannelNodePtr channel)
{
    return ConfigNode::setValue(salt(digest), params, std::move(channel));
}

void PasswordConfig::onSet(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    auto const dataType = request.getDataType();
    std::string value;
    if (dataType == net::Flags::FLAG_BINARY || dataType == net::Flags::FLAG_STRING) {
        request.getMsgData(value);
        params.add("value", value);
        getUsage().validate(net::MsgName(SET), params);
    } else {
        getUsage().validate(request, params, MessageUsage::Converter());
        value = params["value"];
    }
    bool isHash = false;
    params.get("isHash", isHash);
    StringParams how;
    how.add("isHash", isHash);
    TreeLock const lock(requireTreeMutex());
    std::string expected;
    // The expected value is compared, never shown.
    if (params.get("xvalue", expected) && expected != getValueNl())
        ThrowException(LogicError(fi18n("Set operation has failed, the expected value '%1%' does not match the "
                                        "current value '%2%'",
                                        MASK, MASK),
                                  "Engine", 114),
                       __PRETTY_FUNCTION__, __LINE__);
    setValue(value, how, channel);
    request.reply(response);
    response.setResponseSuccess();
    sendResponse(channel, response);
}

void PasswordConfig::onTreeAdd(ServerManagerPtr const& manager)
{
    ConfigNode::onTreeAdd(manager);
    auto const config = manager->getTypedPath<UsersConfigFolder>("/users/config", true, nullptr);
    _validator = config->getPasswordValidator();
    _accountConfig = getParent(std::nothrow);
}

void PasswordConfig::finalInit()
{
    ConfigNode::finalInit();
    try {
        if (!getUsage().hasParameter(SET, "isHash"))
            getUsage().addParameter(SET, "isHash",
                                    fi18n("If true, the password has already been hashed and should not be hashed "
                                          "again"),
                                    MessageUsage::TypeBool, MessageUsage::Optional);
    } catch (std::exception const&) {
    }
}

void PasswordConfig::loadXml(XmlElement const& element, KestrovaneVersion const& version)
{
    ConfigNode::loadXml(element, version);
    if (!version.isEarlierMajorMinor(10, 3))
        return;
    // Older files hold the unsalted digest.
    TreeLock const lock(requireTreeMutex());
    if (!getValueNl().empty())
        setConfigFileValue(salt(getValueNl()));
}

TelemetryResult PasswordConfig::doTelemetry(std::uint32_t, TelemetryFilter const&) const
{
    return {TelemetryMap(), false};
}

void PasswordConfig::onInfoMsg(ChannelNodePtr const& channel, net::NodeInfo& record, std::uint64_t options)
{
    ConfigNode::onInfoMsg(channel, record, options);
    record.value = MASK;
}

void PasswordConfig::onSetAudit(ChannelNodePtr const& channel, std::string const&, std::string const&)
{
    if (!channel)
        return;
    AuditParams record(channel->getAuditParams(), AuditLogType::Configuration, "edit.config", "USER", "", "", getPath(),
                       AuditOutcome::Success);
    record.addRoles(channel->getAuditUserRole());
    Log::log("Engine", fi18n("%1% has changed %2%", channel->getAuditUserLog(), getPath()), record);
}

// ---- factories

ServerNodePtr PasswordNodeFactory::create(XmlElement const& element, KestrovaneVersion const&)
{
    if (element.getAttributeValue(ServerNode::INSTANCE_ATTR, "", true) != "password")
        return nullptr;
    return std::make_shared<PasswordConfig>("");
}

ServerNodePtr UserNodeFactory::create(XmlElement const& element, KestrovaneVersion const&)
{
    if (element.getAttributeValue(ServerNode::INSTANCE_ATTR, "", true) != "user")
        return nullptr;
    return std::make_shared<UserFolder>(element.getAttributeValue(ServerNode::NAME_ATTR, "", true));
}

} // namespace zt
