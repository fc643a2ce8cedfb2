#pragma once

// Entry function of the users tree fuzz target: frames from a client are decoded and each message
// is delivered, through a channel that holds "users.manage", to the node its route names in a first
// start's "/users" (accounts "admin" and "bob", the built-in groups, the password rules): "addOrMod",
// "delete", "unlock", "whoAmI", "auths", group and rule "set" with any value. Every request must end
// in one response; a foreign exception is a finding, and so is a tree where no account holds
// "users.manage" any more, a stored password that is not a 64-digit upper-case digest, or a password
// rule left holding a value its range refuses. Shared with the test that replays its corpus.

#include "FuzzFinding.h"
#include "FuzzRequests.h"
#include "TreeFuzzEntry.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/TreeLock.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersConfig.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtNetwork/UsersGroups.h"

#include <memory>
#include <set>
#include <string>

namespace zt::fuzz {

namespace detail {

inline bool usersFuzzDigestForm(std::string const& stored)
{
    return stored.empty() ||
           (stored.size() == 64 && stored.find_first_not_of("0123456789ABCDEF") == std::string::npos);
}

inline void usersFuzzCheckTree(ServerManagerPtr const& root, UsersFolderPtr const& users)
{
    {
        TreeLock const lock(root->getTreeMutex());
        if (!users->anyAccountManages({}, {}))
            finding("no account holds users.manage any more");
    }
    for (auto const& [name, child] : root->getFolderPath("/users/accounts", true)->getChildren()) {
        auto const account = std::dynamic_pointer_cast<UserFolder>(child);
        if (account && !usersFuzzDigestForm(account->getPassword()))
            finding("the account " + name + " stores a password that is not a digest");
    }
    detail::checkSettingsHold(users->getUsersConfigFolder(), "/users/config");
}

} // namespace detail

inline void fuzzUsersRequests(std::string const& bytes)
{
    auto const sink = detail::foreignFailureSink();
    // Handles: root 1, users 2, accounts 3, config 4 with the rules 5 to 13 (length.min 7,
    // restrict.trusted.permissions 13), roles 14, groups 17 (Administrators 22, Operators 23,
    // Analysts 24), admin 29 (its password 33), bob 45, channel 61.
    ServerManagerPtr const root = ServerManager::create("fuzz");
    StringParams settings;
    settings.add("default-password", "Admin pass 1");
    UsersFolderPtr const users = UsersFolder::create(root, settings);
    for (char const* role : {"sdk.meta", "sdk.content", "sys.manage"})
        users->getRolesFolder()->addRole(role, "");
    users->defaultConfigInit(settings);
    users->createOrUpdateUser("bob", "Bob pass 1", "Analysts", "", true, StringParams());
    root->finalInit();
    auto const channel = root->addChild<detail::TreeFuzzChannel>(
        std::make_shared<detail::TreeFuzzChannel>(std::set<std::string>{"everyone", "users.manage"}));

    int const foreignBefore = sink->foreign;
    forEachFuzzRequest(bytes, [&](net::Message const& request) {
        detail::deliverAnsweredOnce(*channel, request);
        detail::usersFuzzCheckTree(root, users);
    });
    if (sink->foreign != foreignBefore)
        finding("a handler let a foreign exception escape");
}

} // namespace zt::fuzz
