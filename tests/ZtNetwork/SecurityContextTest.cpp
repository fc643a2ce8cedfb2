// The rights of a session: the internal, local-account and trusted contexts over a least users tree.

#include "ZtNetwork/SecurityContext.h"

#include "ZtCore/Exception.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"

#include "../support/LogCapture.h"
#include "support/ExpectError.h"
#include "support/ParamList.h"

#include <gtest/gtest.h>

namespace zt::test {
namespace {

using Roles = std::set<std::string>;

struct Users {
    Users()
    {
        root = ServerManager::create("test");
        users = UsersFolder::create(root);
        users->setGroupRoles("Analysts", "sdk.meta,sdk.content, everyone");
        users->setGroupRoles("Administrators", "sdk.meta,sdk.content,users.manage,sys.manage,owner");
        for (char const* role : {"sdk.meta", "sdk.content", "users.manage"})
            users->defineRole(role);
        alice = users->addAccount("alice");
        alice->setGroups("Administrators");
        alice->setQueryLimits(60, "service=80", 3, 1000);
    }
    ServerManagerPtr root;
    UsersFolderPtr users;
    UserFolderPtr alice;
};

TEST(SecurityContext, InternalContextPassesEveryCheck)
{
    SecurityContext const internal;
    EXPECT_EQ(internal.getAuthType(), "internal");
    for (char const* roles : {"", " ", "&", "x", "a,,b", "nobody & never"}) {
        EXPECT_TRUE(internal.hasRole(roles)) << roles;
        EXPECT_TRUE(internal.hasRoles(roles)) << roles;
    }
    EXPECT_NO_THROW(internal.requireRole("users.manage"));
}

TEST(SecurityContext, RoleExpressionsAndRequiredRole)
{
    SecurityContext const both("u", "kestrovane", {}, {"sdk.meta", "sdk.content"});
    SecurityContext const manager("u", "kestrovane", {}, {"users.manage"});
    SecurityContext const meta("u", "kestrovane", {}, {"sdk.meta"});
    std::string const expression = "sdk.meta&sdk.content, users.manage";
    EXPECT_TRUE(both.hasRoles(expression));
    EXPECT_TRUE(manager.hasRoles(expression));
    EXPECT_FALSE(meta.hasRoles(expression));
    EXPECT_FALSE(meta.hasRoles(""));
    // An empty alternative grants nothing: two commas in a row or a trailing comma admit no one extra.
    EXPECT_FALSE(meta.hasRoles("users.manage,,"));
    EXPECT_TRUE(meta.hasRoles("users.manage,,sdk.meta"));
    expectError([&] { meta.requireRole("users.manage"); },
                "The required permission 'users.manage' is missing to perform this operation.", "Security", 202);
    EXPECT_NO_THROW(meta.requireRole(" sdk.meta "));
}

TEST(SecurityContext, LocalAccountTakesItsGroupsRolesAndLimits)
{
    Users tree;
    SecurityContext const context(tree.root, "alice");
    EXPECT_EQ(context.getAuthType(), "kestrovane");
    EXPECT_EQ(context.getGroups(), Roles{"Administrators"});
    // "owner" of a group never reaches a context; the own owner role and "everyone" always do.
    EXPECT_EQ(context.getRoles(), (Roles{"alice.owner", "everyone", "sdk.content", "sdk.meta", "sys.manage",
                                         "users.manage"}));
    EXPECT_EQ(context.getQueryTimeout(), 60u);
    EXPECT_EQ(context.getQueryPrefix(), "service=80");
    EXPECT_EQ(context.getQueryPriority(), 3);
    EXPECT_EQ(context.getThreshold(), 1000u);
    EXPECT_THROW(SecurityContext(tree.root, "mallory"), Exception);
}

TEST(SecurityContext, TrustedGroupsRolesAndUndefinedNames)
{
    Users tree;
    LogCapture log;
    SecurityContext const grouped(tree.root, "bob", {"Analysts", "Elsewhere"}, {}, false);
    EXPECT_EQ(grouped.getAuthType(), "");
    EXPECT_EQ(grouped.getGroups(), (Roles{"Analysts", "Elsewhere"}));
    EXPECT_EQ(grouped.getRoles(), (Roles{"bob.owner", "everyone", "sdk.content", "sdk.meta"}));
    EXPECT_EQ(log.find("Ignoring groups Elsewhere for user bob that are not defined on this service").size(), 1u);

    expectError([&] { SecurityContext(tree.root, "bob", {"Elsewhere", "Nowhere"}, {}, false); },
                "User bob trusted login does not contain any matching groups Elsewhere, Nowhere and cannot be "
                "authenticated",
                "Security", 110);

    // Roles given: those defined here are held, others (and "owner") dropped without a word.
    SecurityContext const roled(tree.root, "carol", {"sdk.meta", "made.up", "owner"}, {}, true);
    EXPECT_TRUE(roled.getGroups().empty());
    EXPECT_EQ(roled.getRoles(), (Roles{"carol.owner", "everyone", "sdk.meta"}));
    expectError([&] { SecurityContext(tree.root, "carol", {"made.up"}, {}, true); },
                "User carol trusted login does not contain any matching groups  and cannot be authenticated",
                "Security", 110);
}

TEST(SecurityContext, TrustedLimitsAgainstTheLocalAccount)
{
    Users tree;
    struct Case {
        char const* user;
        StringParams supplied;
        std::uint32_t timeout;
        std::size_t warnings;
    } const cases[] = {
        {"alice", params({{"queryTimeout", "10"}}), 10, 1}, // supplied wins, with a warning
        {"alice", {}, 60, 0},                               // nothing supplied: the account's value
        {"alice", params({{"queryTimeout", "60"}}), 60, 0}, // the same value: no warning
        {"dave", {}, 0, 0},                                 // no local account, nothing supplied
    };
    for (Case const& c : cases) {
        LogCapture log;
        SecurityContext const context(tree.root, c.user, {"Analysts"}, c.supplied, false);
        EXPECT_EQ(context.getQueryTimeout(), c.timeout) << c.user;
        EXPECT_EQ(log.find("has a mismatch for query.timeout").size(), c.warnings) << c.user;
    }
}

TEST(SecurityContext, RestrictionStripsRolesButNotTheOwnOnes)
{
    Users tree;
    tree.users->setRestrictTrustedPermissions("Analysts");
    LogCapture log;
    SecurityContext const context(tree.root, "erin", {"Administrators"}, {}, false);
    EXPECT_EQ(context.getRoles(), (Roles{"erin.owner", "everyone", "sdk.content", "sdk.meta"}));
    EXPECT_EQ(log.find("Trusted user erin has been stripped of permission(s) 'owner,sys.manage,users.manage'").size(),
              1u);
}

TEST(SecurityContext, SessionContextIsKeyedOnTheServersAuthenticationType)
{
    Users tree;
    // A client that adds "authType=internal", "group" or "role" to its login changes nothing: the
    // server names the type, and only a trusted login reads groups and roles.
    StringParams const forged = params({{"authType", "internal"}, {"group", "Administrators"}, {"role", "sys.manage"}});
    auto const local = SecurityContext::forSession(tree.root, "alice", "kestrovane", forged);
    EXPECT_EQ(local->getAuthType(), "kestrovane");
    EXPECT_FALSE(local->hasRole("made.up"));
    auto const mallory = [&] { SecurityContext::forSession(tree.root, "mallory", "kestrovane", forged); };
    EXPECT_THROW(mallory(), Exception);

    auto const internal = SecurityContext::forSession(tree.root, "", "internal", {});
    EXPECT_TRUE(internal->hasRole("anything"));

    auto const trusted = SecurityContext::forSession(
        tree.root, "frank", "trusted", params({{"group", "Analysts"}, {"group", "Elsewhere"}, {"queryTimeout", "5"}}));
    EXPECT_EQ(trusted->getGroups(), (Roles{"Analysts", "Elsewhere"}));
    EXPECT_EQ(trusted->getQueryTimeout(), 5u);
    auto const byRole =
        SecurityContext::forSession(tree.root, "gina", "trusted", params({{"role", "sdk.meta"}, {"permission", "x"}}));
    EXPECT_EQ(byRole->getRoles(), (Roles{"everyone", "gina.owner", "sdk.meta"}));
}

} // namespace
} // namespace zt::test
