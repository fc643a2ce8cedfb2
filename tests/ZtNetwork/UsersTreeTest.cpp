// The users tree: first start, password rules and digests, groups and the "users.manage" rule,
// account changes that are all or nothing, and the stored configuration.

#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersConfig.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtNetwork/UsersGroups.h"

#include "ZtCore/Base64.h"
#include "ZtCore/KestrovaneVersion.h"
#include "ZtStream/File.h"
#include "ZtUtils/Crypto/KeyHash.h"
#include "ZtUtils/Values/PasswordValidation.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include "../support/LogCapture.h"
#include "support/TreeChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace zt::test {
namespace {

using net::Message;
using Roles = std::set<std::string>;

std::string usersSha256(std::string const& text)
{
    Sha256KeyHash hash;
    hash.update(text.data(), text.size());
    hash.finalize();
    std::string hex = hash.getHexHash();
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A channel whose caller holds the given roles, as a session of `user` would.
class UserChannel : public TreeChannel {
public:
    UserChannel(std::string const& user, Roles roles)
        : TreeChannel(
              std::make_shared<SecurityContext>(user, "kestrovane", SecurityContext::GroupsSet{}, std::move(roles))),
          _user(user)
    {
    }
    std::string getAuditUserLog() const override { return "User " + _user; }

private:
    std::string _user;
};

char const* const ROLES[] = {"aggregate", "sdk.meta", "sdk.content", "sdk.packets", "storedproc.execute", "sys.manage"};

// A first start with the roles of the usual example, administrator password "Admin pass 1".
struct UsersTree {
    explicit UsersTree(StringParams settings = defaultSettings())
    {
        root = ServerManager::create("test");
        users = UsersFolder::create(root, settings);
        for (char const* role : ROLES)
            users->getRolesFolder()->addRole(role, "");
        users->defaultConfigInit(settings);
        root->finalInit();
        manager =
            root->addChild<UserChannel>(std::make_shared<UserChannel>("admin", Roles{"users.manage", "everyone"}));
    }
    static StringParams defaultSettings()
    {
        StringParams settings;
        settings.add("default-password", "Admin pass 1");
        return settings;
    }

    Message send(ServerNodePtr const& node, char const* name, StringParams const& params,
                 std::shared_ptr<UserChannel> const& channel = nullptr)
    {
        auto const through = channel ? channel : manager;
        through->clear();
        Message response;
        through->deliver(node, requestFor(*node, name, params), response);
        auto const messages = through->messages();
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? Message() : messages.back();
    }
    std::string text(Message const& response)
    {
        if (response.isError())
            return response.getErrorString();
        std::string data;
        response.getResponse(data);
        return data;
    }
    UserFolderPtr account(std::string const& name)
    {
        return root->getTypedPath<UserFolder>("/users/accounts/" + name, false, nullptr);
    }
    ConfigNodePtr config(std::string const& path) { return root->getConfigPath(path, true); }
    std::string value(std::string const& path) { return config(path)->getValue(); }
    // Adds an account through "addOrMod".
    void add(std::string const& name, std::string const& groups, std::string const& password = "Some pass 1")
    {
        StringParams params;
        params.add("name", name);
        params.add("password", password);
        params.add("groups", groups);
        Message const reply = send(users, "addOrMod", params);
        ASSERT_FALSE(reply.isError()) << reply.getErrorString();
    }

    ServerManagerPtr root;
    UsersFolderPtr users;
    std::shared_ptr<UserChannel> manager;
};

std::string errorOf(std::function<void()> const& action)
{
    try {
        action();
    } catch (Exception const& error) {
        return std::to_string(error.code()) + " " + error.message();
    }
    return "accepted";
}

TEST(UsersTree, FirstStartBuildsGroupsAdministratorAndRules)
{
    UsersTree tree;
    EXPECT_EQ(tree.users->getGlobalPasswordSalt().size(), 32u);
    struct Case {
        char const* group;
        char const* roles;
    };
    Case const cases[] = {
        {"Administrators", "aggregate,sdk.content,sdk.meta,sdk.packets,storedproc.execute,sys.manage,users.manage"},
        {"Operators", "sys.manage,users.manage"},
        {"Analysts", "sdk.meta,sdk.content,sdk.packets,storedproc.execute"},
        {"SOC_Managers", "sdk.meta,sdk.content,sdk.packets,storedproc.execute"},
        {"Malware_Analysts", "sdk.meta,sdk.content,sdk.packets,storedproc.execute"},
        {"Aggregation", "aggregate,sdk.meta,sdk.content,sdk.packets"},
        {"Data_Privacy_Officers", GroupsFolder::GROUP_DPO_ROLES},
    };
    for (Case const& c : cases)
        EXPECT_EQ(tree.value(std::string("/users/groups/") + c.group), c.roles) << c.group;
    EXPECT_EQ(tree.users->getGroupsFolder()->getChildren().size(), std::size(cases));
    auto const admin = tree.account("admin");
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->getGroups(), "Administrators");
    EXPECT_EQ(admin->getPassword(), usersSha256(usersSha256("Admin pass 1") + tree.users->getGlobalPasswordSalt()));
    EXPECT_EQ(tree.value("/users/config/account.login.failure.lockout"), "5");
    EXPECT_EQ(tree.value("/users/config/password.numeric.min"), "0");
}

TEST(UsersTree, HardenSetsTheFourMinimumsAndKeepsTheLengths)
{
    StringParams settings = UsersTree::defaultSettings();
    settings.add("harden", "true");
    UsersTree tree(settings);
    for (char const* rule : {"password.alpha.lowercase.min", "password.alpha.uppercase.min", "password.numeric.min",
                             "password.symbol.min"})
        EXPECT_EQ(tree.value(std::string("/users/config/") + rule), "1") << rule;
    EXPECT_EQ(tree.value("/users/config/password.length.min"), "8");
    EXPECT_EQ(tree.value("/users/config/password.length.max"), "128");
    // The validator follows the rule values.
    EXPECT_EQ(errorOf([&] { tree.account("admin")->setPassword("abcdefgh", false); }),
              "122 Password must contain 1 digits");
}

TEST(UsersTree, FirstStartWithoutPasswordLeavesAnAccountNobodyLogsInWith)
{
    LogCapture log;
    UsersTree tree{StringParams()};
    auto const admin = tree.account("admin");
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->getPassword(), "");
    EXPECT_FALSE(log.find("has no password until one is set").empty());
}

TEST(UsersTree, PasswordRulesAndDigestsThroughSet)
{
    UsersTree tree;
    tree.add("bob", "Analysts");
    auto const node = tree.config("/users/accounts/bob/config/password");
    std::string const salt = tree.users->getGlobalPasswordSalt();
    std::string const digest = usersSha256("right password");
    struct Case {
        char const* name;
        std::string value;
        bool isHash;
        std::string outcome; // "accepted" or the error
        std::string stored;  // after an accepted change
    };
    Case const cases[] = {
        {"7 lower-case letters", "abcdefg", false, "122 Password length must be greater than or equal to 8 characters",
         ""},
        {"8 lower-case letters", "abcdefgh", false, "accepted", usersSha256(usersSha256("abcdefgh") + salt)},
        {"129 bytes", std::string(129, 'a'), false,
         "122 Password length must be lesser than or equal to 128 characters", ""},
        {"63 hex digits", digest.substr(1), true,
         "111 Cannot set the password as a SHA256 hash, the length must be 64 characters", ""},
        {"a 'g'", "g" + digest.substr(1), true,
         "111 Cannot set the password as a SHA256 hash, the value contains illegal hex digits", ""},
        {"lower-case digest", lower(digest), true, "accepted", usersSha256(digest + salt)},
    };
    for (Case const& c : cases) {
        std::string const before = node->getValue();
        StringParams params;
        params.add("value", c.value);
        if (c.isHash)
            params.add("isHash", "true");
        Message const reply = tree.send(node, "set", params);
        EXPECT_EQ(reply.isError() ? std::to_string(reply.getErrorCode()) + " " + reply.getErrorString() : "accepted",
                  c.outcome)
            << c.name;
        EXPECT_EQ(node->getValue(), reply.isError() ? before : c.stored) << c.name;
    }
}

TEST(UsersTree, AGivenDigestIsHeldToItsFormNotToTheClearTextRules)
{
    // Before, "set" checked a digest against the clear-text rules: with a symbol minimum no digest
    // was ever accepted.
    UsersTree tree;
    tree.add("bob", "Analysts", "a password");
    tree.config("/users/config/password.symbol.min")->setValue("1");
    auto const node = tree.config("/users/accounts/bob/config/password");
    StringParams params;
    params.add("value", usersSha256("new password"));
    params.add("isHash", "true");
    Message const reply = tree.send(node, "set", params);
    EXPECT_FALSE(reply.isError()) << reply.getErrorString();
    EXPECT_EQ(node->getValue(), usersSha256(usersSha256("new password") + tree.users->getGlobalPasswordSalt()));
}

TEST(UsersTree, AddOrModChecksAGivenDigestOnEveryRoad)
{
    UsersTree tree;
    std::string const salt = tree.users->getGlobalPasswordSalt();
    std::string const digest = usersSha256("outside password");
    struct Case {
        char const* name;
        char const* account;
        std::string password;
        std::string reply;
    };
    tree.add("carol", "Analysts");
    std::string const carolBefore = tree.account("carol")->getPassword();
    Case const cases[] = {
        // Before, a new account was created without a password and the reply said it was.
        {"new, malformed", "dave", digest.substr(2),
         "Cannot set the password as a SHA256 hash, the length must be 64 "
         "characters"},
        {"new, 'g'", "dave", "g" + digest.substr(1),
         "Cannot set the password as a SHA256 hash, the value contains "
         "illegal hex digits"},
        // Before, an existing account stored a lower-case digest unchecked: nothing matched it.
        {"existing, malformed", "carol", "xyz",
         "Cannot set the password as a SHA256 hash, the length must be 64 "
         "characters"},
        {"existing, lower case", "carol", lower(digest), "User admin has modified the user account 'carol'"},
        {"new, lower case", "erin", lower(digest), "User admin has created the user account 'erin'"},
    };
    for (Case const& c : cases) {
        StringParams params;
        params.add("name", c.account);
        params.add("password", c.password);
        params.add("pwdIsHashed", "true");
        params.add("groups", "Analysts");
        EXPECT_EQ(tree.text(tree.send(tree.users, "addOrMod", params)), c.reply) << c.name;
    }
    EXPECT_FALSE(tree.account("dave"));
    EXPECT_EQ(tree.account("carol")->getPassword(), usersSha256(digest + salt));
    EXPECT_NE(carolBefore, tree.account("carol")->getPassword());
    EXPECT_EQ(tree.account("erin")->getPassword(), usersSha256(digest + salt));
}

TEST(UsersTree, AccountMessages)
{
    UsersTree tree;
    tree.add("bob", "Analysts");
    auto const bobChannel =
        tree.root->addChild<UserChannel>(std::make_shared<UserChannel>("bob", Roles{"users.manage", "everyone"}));
    auto params = [](std::initializer_list<std::pair<char const*, char const*>> pairs) {
        StringParams out;
        for (auto const& [name, value] : pairs)
            out.add(name, value);
        return out;
    };
    struct Case {
        char const* message;
        StringParams params;
        bool asBob;
        std::string reply;
    };
    Case const cases[] = {
        {"auths", {}, false, "kestrovane,pam"},
        {"addOrMod", params({{"name", "frank"}, {"password", "Frank pass"}}), false,
         "Cannot add user 'frank' because the group '' does not exist"},
        {"addOrMod", params({{"name", "frank"}, {"password", "Frank pass"}, {"groups", "Analysts,"}}), false,
         "Cannot add user 'frank' because the group '' does not exist"},
        {"addOrMod", params({{"name", "frank"}, {"groups", "Analysts"}}), false,
         "A password is required for authType=kestrovane"},
        {"addOrMod", params({{"name", "frank"}, {"groups", "Analysts"}, {"authType", "pam"}}), false,
         "User admin has created the user account 'frank'"},
        {"addOrMod", params({{"name", "bob"}, {"email", "bob@example.org"}}), false,
         "User admin has modified the user account 'bob'"},
        {"delete", params({{"name", "bob"}}), true,
         "You cannot delete the user 'bob' while logged in with those credentials"},
        {"delete", params({{"name", "nobody"}}), false, "The user 'nobody' does not exist"},
        {"unlock", params({{"name", "nobody"}}), false, "The user 'nobody' does not exist"},
        {"unlock", params({{"username", "bob"}}), false, "The user bob was successfully unlocked"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(tree.text(tree.send(tree.users, c.message, c.params, c.asBob ? bobChannel : nullptr)), c.reply)
            << c.message;
    EXPECT_EQ(tree.value("/users/accounts/bob/config/email"), "bob@example.org");
    EXPECT_EQ(tree.value("/users/accounts/bob/config/groups"), "Analysts");
    EXPECT_EQ(tree.account("frank")->getPassword(), "");
}

TEST(UsersTree, ManageRuleTable)
{
    // Each change would leave nobody able to manage users: refused with its text, nothing changed.
    struct Case {
        char const* name;
        std::function<Message(UsersTree&)> change;
        std::string refusal;
    };
    auto setGroup = [](char const* group, char const* roles) {
        return [=](UsersTree& tree) {
            StringParams params;
            params.add("value", roles);
            return tree.send(tree.config(std::string("/users/groups/") + group), "set", params);
        };
    };
    Case const cases[] = {
        {"delete the only admin group",
         [](UsersTree& tree) {
             for (char const* other : {"Operators", "Data_Privacy_Officers"})
                 tree.config(std::string("/users/groups/") + other)->ConfigNode::setValue("sys.manage");
             StringParams params;
             params.add("name", "Administrators");
             return tree.send(tree.users->getGroupsFolder(), "delete", params);
         },
         "Cannot remove the group 'Administrators', the role users.manage is missing from the other groups"},
        {"empty the admin group while Operators is empty",
         [&](UsersTree& tree) {
             tree.config("/users/groups/Operators")->ConfigNode::setValue("");
             return setGroup("Administrators", "")(tree);
         },
         "Cannot remove the role users.manage, it is missing from the other groups"},
        // Before, a group holding the role with no member kept the change allowed.
        {"admin group to sdk.meta while Operators has no member", setGroup("Administrators", "sdk.meta"),
         "Cannot remove the role users.manage, it is missing from the other groups"},
        {"move the last admin to Analysts",
         [](UsersTree& tree) {
             StringParams params;
             params.add("value", "Analysts");
             return tree.send(tree.config("/users/accounts/admin/config/groups"), "set", params);
         },
         "Cannot remove the group(s) with the role users.manage, no other user accounts have that role"},
        // Before, the accounts walked first kept their new lists when a later one was refused.
        {"delete the admin group its two members hold the role through",
         [](UsersTree& tree) {
             tree.add("bob", "Analysts,Administrators");
             StringParams params;
             params.add("name", "Administrators");
             return tree.send(tree.users->getGroupsFolder(), "delete", params);
         },
         "Cannot remove the group(s) with the role users.manage, no other user accounts have that role"},
        {"delete the last account that manages",
         [](UsersTree& tree) {
             tree.add("bob", "Analysts");
             auto const other =
                 tree.root->addChild<UserChannel>(std::make_shared<UserChannel>("bob", Roles{"users.manage"}));
             StringParams params;
             params.add("name", "admin");
             return tree.send(tree.users, "delete", params, other);
         },
         "Cannot delete the user 'admin', no other user accounts have the role users.manage"},
    };
    for (Case const& c : cases) {
        UsersTree tree;
        auto const snapshot = [&tree] {
            std::string all;
            for (auto const& [name, node] : tree.users->getGroupsFolder()->getChildren())
                all += name + "=" + std::static_pointer_cast<ConfigNode>(node)->getValue() + ";";
            for (auto const& [name, node] : tree.root->getFolderPath("/users/accounts", true)->getChildren())
                all += name + ":" + std::static_pointer_cast<UserFolder>(node)->getGroups() + ";";
            return all;
        };
        LogCapture log;
        Message const reply = c.change(tree);
        std::string const after = snapshot();
        EXPECT_TRUE(reply.isError()) << c.name;
        EXPECT_EQ(reply.getErrorCode(), 115) << c.name;
        EXPECT_EQ(reply.getErrorString(), c.refusal) << c.name;
        EXPECT_NE(after.find("admin:Administrators;"), std::string::npos) << c.name << " " << after;
        EXPECT_NE(after.find("Administrators=aggregate"), std::string::npos) << c.name << " " << after;
        EXPECT_TRUE(tree.account("admin")) << c.name;
        EXPECT_TRUE(log.find("has been removed from").empty()) << c.name;
    }
}

TEST(UsersTree, GroupDeleteTakesEveryMembershipAndAddDropsUnknownRoles)
{
    UsersTree tree;
    tree.add("bob", "Analysts,SOC_Managers,Analysts");
    LogCapture log;
    StringParams params;
    params.add("name", "Analysts");
    EXPECT_EQ(tree.text(tree.send(tree.users->getGroupsFolder(), "delete", params)),
              "The group 'Analysts' was deleted successfully");
    EXPECT_EQ(tree.account("bob")->getGroups(), "SOC_Managers");
    EXPECT_EQ(log.find("The user 'bob' has been removed from the 'Analysts' group").size(), 2u);
    EXPECT_FALSE(tree.users->getGroupsFolder()->getChildConfig("Analysts", false));

    StringParams add;
    add.add("name", "Helpers");
    add.add("roles", "users.manage,owner,no.such.role,users.manage");
    EXPECT_EQ(tree.text(tree.send(tree.users->getGroupsFolder(), "add", add)),
              "The group Helpers was added successfully, but the following invalid roles were removed: no.such.role, "
              "owner");
    EXPECT_EQ(tree.value("/users/groups/Helpers"), "users.manage");
    EXPECT_EQ(tree.text(tree.send(tree.users->getGroupsFolder(), "add", add)),
              "Cannot add group 'Helpers' because the group already exists");
    StringParams invalid;
    invalid.add("value", "users.manage,no.such.role");
    EXPECT_EQ(tree.text(tree.send(tree.config("/users/groups/Helpers"), "set", invalid)),
              "Invalid role 'no.such.role'");
}

TEST(UsersTree, AnAccountUpdateIsAllOrNothing)
{
    // Before, the values applied ahead of the refused one stayed: here the password and e-mail.
    UsersTree tree;
    tree.add("bob", "Analysts", "first password");
    std::string const password = tree.account("bob")->getPassword();
    struct Case {
        char const* name;
        char const* key;
        std::string value;
    };
    Case const cases[] = {
        {"unknown group", "groups", "Analysts,Nowhere"},
        {"prefix too long", "queryPrefix", std::string(4097, 'p')},
        {"display name too long", "displayName", std::string(256, 'd')},
        {"bad type", "authType", "ldap"},
    };
    for (Case const& c : cases) {
        StringParams params;
        params.add("password", "second password");
        params.add("email", "new@example.org");
        params.add(c.key, c.value);
        EXPECT_NE(errorOf([&] { tree.account("bob")->update(params); }), "accepted") << c.name;
        EXPECT_EQ(tree.account("bob")->getPassword(), password) << c.name;
        EXPECT_EQ(tree.value("/users/accounts/bob/config/email"), "") << c.name;
    }
}

TEST(UsersTree, PasswordIsNeverShown)
{
    LogCapture log;
    UsersTree tree;
    std::string const secret = "Very secret 9";
    tree.add("bob", "Analysts", secret);
    auto const node = tree.config("/users/accounts/bob/config/password");
    EXPECT_EQ(tree.text(tree.send(node, "get", {})), "********");
    auto const info = tree.send(node, "info", {});
    net::NodeInfo record;
    info.getResponse(record);
    EXPECT_EQ(record.value, "********");
    StringParams params;
    params.add("value", "Another secret 9");
    params.add("xvalue", "wrong");
    EXPECT_EQ(tree.text(tree.send(node, "set", params)),
              "Set operation has failed, the expected value '********' does not match the current value '********'");
    params.erase("xvalue");
    EXPECT_FALSE(tree.send(node, "set", params).isError());
    std::string const stored = node->getValue();
    for (auto const& entry : log.entries()) {
        for (std::string const& hidden : {secret, std::string("Another secret 9"), stored, usersSha256(secret)})
            EXPECT_EQ(entry.text.find(hidden), std::string::npos) << entry.text;
    }
    EXPECT_FALSE(log.find("User admin has changed /users/accounts/bob/config/password").empty());
}

TEST(UsersTree, SaveAndReloadInAFreshTree)
{
    std::filesystem::path const file =
        std::filesystem::temp_directory_path() / ("zt-users-" + std::to_string(::getpid()) + ".xml");
    std::string salt;
    {
        UsersTree tree;
        tree.add("bob", "Analysts,Operators", "bob password");
        tree.add("carol", "Analysts", "carol password");
        auto const bob = tree.account("bob");
        for (int i = 0; i < 3; ++i)
            bob->attemptLogin(0, 0, std::chrono::system_clock::now(), [] { return UserFolder::Verdict::Refused; });
        tree.users->setGroupRoles("Helpers", "sdk.meta");
        salt = tree.users->getGlobalPasswordSalt();
        ASSERT_TRUE(tree.root->save(file.string(), true));
    }
    auto doc = XmlDocument::create();
    doc->load(File(file.string()));
    std::string text;
    doc->xml(text, 0, true);
    // Zero counts and empty times are not written.
    EXPECT_NE(text.find("name=\"login.failures\" value=\"3\""), std::string::npos);
    EXPECT_EQ(text.find("name=\"login.failures\" value=\"0\""), std::string::npos);
    EXPECT_EQ(text.find("name=\"last.login.time\""), std::string::npos);

    // A restart: a new tree, loaded from the file.
    auto const root = ServerManager::create("test");
    auto const users = UsersFolder::create(root);
    for (char const* role : ROLES)
        users->getRolesFolder()->addRole(role, "");
    ASSERT_TRUE(root->load(file.string()));
    EXPECT_EQ(users->getGlobalPasswordSalt(), salt);
    auto const bob = root->getTypedPath<UserFolder>("/users/accounts/bob", true, nullptr);
    EXPECT_EQ(bob->getGroups(), "Analysts,Operators");
    EXPECT_EQ(bob->getLoginFailures(), 3u);
    EXPECT_EQ(bob->getPassword(), usersSha256(usersSha256("bob password") + salt));
    EXPECT_EQ(root->getTypedPath<UserFolder>("/users/accounts/carol", true, nullptr)->getLoginFailures(), 0u);
    EXPECT_EQ(root->getConfigPath("/users/groups/Helpers", true)->getValue(), "sdk.meta");
    EXPECT_EQ(root->getConfigPath("/users/config/account.login.failure.lockout", true)->getValue(), "5");
    std::filesystem::remove(file);
}

// A stored configuration of an older version, as text.
std::string olderFile(char const* version, std::string const& usersBody, std::string const& salt = {})
{
    return std::string("<?xml version=\"1.0\"?><root zt-version=\"") + version +
           "\" doc-version=\"1\"><folder name=\"users\" instance=\"folder\"" +
           (salt.empty() ? "" : " salt=\"" + salt + "\"") + ">" + usersBody + "</folder></root>";
}

std::string accountElement(std::string const& name, std::string const& config)
{
    return "<folder name=\"accounts\" instance=\"folder\"><folder name=\"" + name +
           "\" instance=\"user\"><folder name=\"config\" instance=\"folder\">" + config +
           "</folder><folder name=\"stats\" instance=\"folder\"/></folder></folder>";
}

struct Loaded {
    explicit Loaded(std::string const& text, StringParams const& settings = {}, bool sdkLevels = false)
    {
        file = std::filesystem::temp_directory_path() /
               ("zt-users-old-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".xml");
        {
            std::ofstream out(file);
            out << text;
        }
        root = ServerManager::create("test");
        users = UsersFolder::create(root, settings);
        users->getRolesFolder()->addRole("rules.manage", "");
        if (sdkLevels)
            root->addChildFolder("sdk")->addChildFolder("config")->addChildConfig("query.level.2.minutes", "", "50",
                                                                                  "everyone", nullptr);
        loaded = root->load(file.string());
    }
    ~Loaded() { std::filesystem::remove(file); }
    static inline int counter = 0;
    std::filesystem::path file;
    ServerManagerPtr root;
    UsersFolderPtr users;
    bool loaded = false;
};

TEST(UsersTree, OlderFilesAreConverted)
{
    std::string const digest = usersSha256("old password");
    // 10.2: the password node holds the unsalted digest.
    {
        Loaded old(olderFile("10.2", accountElement("olda", "<config name=\"password\" value=\"" + digest +
                                                                "\" instance=\"password\"/>")));
        ASSERT_TRUE(old.loaded);
        auto const account = old.root->getTypedPath<UserFolder>("/users/accounts/olda", true, nullptr);
        EXPECT_EQ(account->getPassword(), usersSha256(digest + old.users->getGlobalPasswordSalt()));
    }
    // Query levels become minutes, from "/sdk/config" when it has them.
    struct Case {
        char const* level;
        bool sdk;
        char const* minutes;
    };
    for (Case const& c : {Case{"2", false, "45"}, Case{"2", true, "50"}, Case{"7", false, "30"}}) {
        Loaded old(olderFile("11.0", accountElement("lvl", std::string("<config name=\"query.level\" value=\"") +
                                                               c.level + "\" instance=\"config\"/>")),
                   {}, c.sdk);
        ASSERT_TRUE(old.loaded);
        EXPECT_EQ(old.root->getConfigPath("/users/accounts/lvl/config/query.timeout", true)->getValue(), c.minutes)
            << c.level;
        EXPECT_FALSE(old.root->getConfigPath("/users/accounts/lvl/config/query.level", false));
    }
    // 10.3 groups: the later built-in groups are added and content groups gain "sdk.packets".
    {
        Loaded old(olderFile("10.3", "<folder name=\"groups\" instance=\"folder\">"
                                     "<config name=\"Administrators\" value=\"sdk.content,sdk.meta,sys.manage,"
                                     "users.manage\" instance=\"group\"/>"
                                     "<config name=\"Analysts\" value=\"sdk.meta,sdk.content\" instance=\"group\"/>"
                                     "</folder>"));
        ASSERT_TRUE(old.loaded);
        auto const group = [&](char const* name) {
            auto const node = old.root->getConfigPath(std::string("/users/groups/") + name, false);
            return node ? node->getValue() : std::string("missing");
        };
        EXPECT_EQ(group("Analysts"), "sdk.content,sdk.meta,sdk.packets");
        EXPECT_EQ(group("SOC_Managers"), "sdk.content,sdk.meta,sdk.packets");
        EXPECT_EQ(group("Malware_Analysts"), "sdk.content,sdk.meta,sdk.packets");
        EXPECT_EQ(group("Operators"), "sys.manage,users.manage");
        EXPECT_EQ(group("Administrators"), "sdk.content,sdk.meta,sdk.packets,sys.manage,users.manage");
        EXPECT_EQ(group("Aggregation"), "aggregate,sdk.meta,sdk.content,sdk.packets");
        EXPECT_EQ(group("Data_Privacy_Officers"), GroupsFolder::GROUP_DPO_ROLES);
        EXPECT_EQ(group("Reporting_Engine_Content_Administrators"), "rules.manage");
    }
}

TEST(UsersTree, AnEmptyStoredPasswordGetsTheDefaultOnlyWhenGivenAtThisStart)
{
    // Before, the first start's password came back at every load, whether given now or not.
    std::string const file = olderFile("12.4", accountElement("nopw", "<config name=\"password\" value=\"\" "
                                                                      "instance=\"password\"/>"));
    for (bool given : {false, true}) {
        LogCapture log;
        StringParams settings;
        if (given)
            settings.add("default-password", "Given now 1");
        Loaded old(file, settings);
        ASSERT_TRUE(old.loaded);
        std::string const stored =
            old.root->getTypedPath<UserFolder>("/users/accounts/nopw", true, nullptr)->getPassword();
        if (given) {
            EXPECT_EQ(stored, usersSha256(usersSha256("Given now 1") + old.users->getGlobalPasswordSalt()));
            EXPECT_FALSE(log.find("Found empty password for user account nopw, resetting back to default").empty());
        } else {
            EXPECT_EQ(stored, "");
            EXPECT_FALSE(log.find("cannot log in until a password is set").empty());
        }
    }
}

TEST(UsersTree, StoredPasswordRulesOutsideTheirRangeKeepTheRuleInForce)
{
    // Before, a stored value loaded unchecked and its low 16 bits became the rule (65537: length 1).
    std::string config = "<folder name=\"config\" instance=\"folder\">";
    for (auto const& [name, value] : {std::pair{"password.length.min", "65537"}, std::pair{"password.length.max", "70000"},
                                      std::pair{"password.alpha.lowercase.min", "65538"},
                                      std::pair{"password.symbol.min", "11"}, std::pair{"password.numeric.min", "1"}})
        config += std::string("<config name=\"") + name + "\" value=\"" + value + "\" instance=\"config\"/>";
    LogCapture log;
    Loaded old(olderFile("12.4", config + "</folder>"));
    ASSERT_TRUE(old.loaded);
    auto const rules = old.root->getTypedPath<UsersConfigFolder>("/users/config", true, nullptr)->getPasswordValidator();
    // Slots: length min, length max, lower case, upper case, numbers, symbols.
    EXPECT_EQ(rules->get(), (PasswordValidation::Rules{8, 128, 0, 0, 1, 0}));
    // The nodes show the rules in force, and each refusal is reported.
    struct Shown {
        char const* name;
        char const* value;
    } const shown[] = {{"password.length.min", "8"}, {"password.length.max", "128"},
                       {"password.alpha.lowercase.min", "0"}, {"password.symbol.min", "0"},
                       {"password.numeric.min", "1"}};
    for (auto const& row : shown)
        EXPECT_EQ(old.root->getConfigPath(std::string("/users/config/") + row.name, true)->getValue(), row.value)
            << row.name;
    EXPECT_EQ(log.find("is out of its range; the rule stays").size(), 4u);
    EXPECT_THROW(rules->validate("a1"), std::exception);
}

TEST(UsersTree, SecurityContextFromTheRealNodes)
{
    UsersTree tree;
    tree.add("bob", "Analysts");
    tree.account("bob")->setGroups("Analysts, Operators");
    tree.config("/users/accounts/bob/config/query.prefix")->setValue("service=80");
    SecurityContext const bob(tree.root, "bob");
    EXPECT_EQ(bob.getGroups(), (SecurityContext::GroupsSet{"Analysts", "Operators"}));
    EXPECT_EQ(bob.getRoles(), (Roles{"bob.owner", "everyone", "sdk.content", "sdk.meta", "sdk.packets",
                                     "storedproc.execute", "sys.manage", "users.manage"}));
    EXPECT_EQ(bob.getQueryTimeout(), 60u);
    EXPECT_EQ(bob.getQueryPriority(), 20);
    EXPECT_EQ(bob.getQueryPrefix(), "service=80");
    // The owner reads its own settings but not the query limits, and sets only its password.
    auto const owner = tree.root->addChild<UserChannel>(std::make_shared<UserChannel>("bob", Roles{"bob.owner"}));
    struct Case {
        char const* node;
        char const* message;
        bool allowed;
    };
    Case const cases[] = {
        {"email", "get", true},     {"groups", "get", true},         {"password", "get", true},
        {"auth.type", "get", true}, {"query.timeout", "get", false}, {"query.prefix", "get", false},
        {"password", "set", true},  {"email", "set", false},         {"query.timeout", "set", false},
    };
    for (Case const& c : cases) {
        StringParams params;
        if (std::string(c.message) == "set")
            params.add("value", "Owner set 123");
        Message const reply =
            tree.send(tree.config(std::string("/users/accounts/bob/config/") + c.node), c.message, params, owner);
        EXPECT_EQ(!reply.isError(), c.allowed) << c.node << " " << c.message << " " << reply.getErrorString();
        if (!c.allowed)
            EXPECT_EQ(reply.getErrorCode(), 110) << c.node;
    }
}

} // namespace
} // namespace zt::test
