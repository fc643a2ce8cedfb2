// Eight clients at once on the users tree: logins (the lock check and the failure count), account
// changes, group changes, sessions' rights and "whoAmI", while one of them keeps trying to take
// "users.manage" from the last administrator. Run under ThreadSanitizer as well.

#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtNetwork/UsersGroups.h"

#include "support/TreeChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zt::test {
namespace {

class ManagerChannel : public TreeChannel {
public:
    explicit ManagerChannel(std::string const& user)
        : TreeChannel(std::make_shared<SecurityContext>(user, "kestrovane", SecurityContext::GroupsSet{},
                                                        std::set<std::string>{"users.manage", "everyone"}))
    {
    }
    std::string getAuditUserLog() const override { return "User test"; }
};

TEST(UsersConcurrency, EightClientsChangeAndReadWhileTheManageRuleHolds)
{
    auto const root = ServerManager::create("test");
    StringParams settings;
    settings.add("default-password", "Admin pass 1");
    auto const users = UsersFolder::create(root, settings);
    users->getRolesFolder()->addRole("sdk.meta", "");
    users->defaultConfigInit(settings);
    // Only the administrator manages users; "Operators" holds the role with no member.
    root->finalInit();
    constexpr int CLIENTS = 8;
    constexpr int ROUNDS = 40;
    for (int i = 0; i < CLIENTS; ++i)
        users->getGroupsFolder()->createGroup("G" + std::to_string(i), "sdk.meta");
    std::vector<std::shared_ptr<ManagerChannel>> channels;
    for (int i = 0; i < CLIENTS; ++i)
        channels.push_back(root->addChild<ManagerChannel>(std::make_shared<ManagerChannel>("c" + std::to_string(i))));

    std::atomic<int> managerLost{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < CLIENTS; ++i) {
        threads.emplace_back([&, i] {
            auto const channel = channels[static_cast<std::size_t>(i)];
            std::string const name = "user" + std::to_string(i);
            std::string const group = "G" + std::to_string(i);
            auto send = [&](ServerNodePtr const& node, char const* message, StringParams const& params) {
                net::Message response;
                channel->deliver(node, requestFor(*node, message, params), response);
            };
            for (int round = 0; round < ROUNDS; ++round) {
                StringParams add;
                add.add("name", name);
                add.add("password", "Password " + std::to_string(round));
                add.add("groups", round % 2 ? "Analysts," + group : group);
                send(users, "addOrMod", add);
                StringParams roles;
                roles.add("value", round % 2 ? "sdk.meta" : "sdk.meta,users.manage");
                send(root->getConfigPath("/users/groups/" + group, true), "set", roles);
                send(users, "whoAmI", {});
                if (auto const account = root->getTypedPath<UserFolder>("/users/accounts/" + name, false, nullptr)) {
                    account->attemptLogin(5, 60, std::chrono::system_clock::now(),
                                          [] { return UserFolder::Verdict::Refused; });
                    SecurityContext const session(root, name);
                    account->resetLoginFailures();
                }
                if (i == 0) {
                    // Moving the administrator out succeeds only while another account manages.
                    StringParams move;
                    move.add("value", "Analysts");
                    send(root->getConfigPath("/users/accounts/admin/config/groups", true), "set", move);
                    StringParams strip;
                    strip.add("value", "sdk.meta");
                    send(root->getConfigPath("/users/groups/Administrators", true), "set", strip);
                }
                if (!users->anyAccountManages({}, {}))
                    ++managerLost;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(managerLost.load(), 0);
    EXPECT_TRUE(users->anyAccountManages({}, {}));
    for (int i = 0; i < CLIENTS; ++i)
        EXPECT_EQ(root->getTypedPath<UserFolder>("/users/accounts/user" + std::to_string(i), true, nullptr)
                      ->getLoginFailures(),
                  0u);
}

} // namespace
} // namespace zt::test
