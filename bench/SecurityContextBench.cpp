// Every request a session sends is checked with `canDeliver` against the roles its target declares
// for the message. Here a context of 20 roles meets a 5-alternative expression whose only met
// alternative is the last. The reference does the least such a check can do: the expression split
// once beforehand, then one set lookup per role of each alternative.

#include "BenchRatio.h"

#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/SecurityContext.h"
#include "ZtNetwork/ServerManager.h"

#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

namespace {

constexpr int CHECKS = 100000;
constexpr char const* EXPRESSION = "sdk.meta & sdk.manage, logs.manage & rules.manage, index.manage & dpo.manage, "
                                   "parsers.manage & database.manage & aggregate, users.manage";

std::set<std::string> twentyRoles()
{
    std::set<std::string> roles{"users.manage", "sdk.meta", "everyone", "bench.owner"};
    for (int i = 0; roles.size() < 20; ++i)
        roles.insert("role." + std::to_string(i));
    return roles;
}

void SecurityCanDeliver(benchmark::State& state)
{
    auto const root = zt::ServerManager::create("bench");
    auto const target = root->addChildFolder("target");
    target->registerMessage("probe", EXPRESSION, "A probe", [](auto const&, auto&, auto) {}, 0);
    std::set<std::string> const roles = twentyRoles();
    zt::SecurityContext const context("bench", "kestrovane", {}, roles);
    zt::net::Message request;
    request.setRoute({7, target->getHandle()});
    request.setRouteOffset(1);
    request.setMsg("probe");
    if (!context.canDeliver(request, target)) {
        state.SkipWithError("the context must be allowed");
        return;
    }

    std::vector<std::vector<std::string>> const split{{"sdk.meta", "sdk.manage"},
                                                      {"logs.manage", "rules.manage"},
                                                      {"index.manage", "dpo.manage"},
                                                      {"parsers.manage", "database.manage", "aggregate"},
                                                      {"users.manage"}};
    auto const reference = [&] {
        for (auto const& alternative : split) {
            bool all = true;
            for (auto const& role : alternative)
                if (!roles.count(role)) {
                    all = false;
                    break;
                }
            if (all)
                return true;
        }
        return false;
    };

    zt::bench::RatioTimer timer(zt::bench::RatioTimer::Clock::ThreadCpu);
    for (auto _ : state) {
        timer.project([&] {
            int allowed = 0;
            for (int i = 0; i < CHECKS; ++i)
                allowed += context.canDeliver(request, target);
            benchmark::DoNotOptimize(allowed);
            return CHECKS;
        });
        timer.reference(state, [&] {
            int allowed = 0;
            for (int i = 0; i < CHECKS; ++i)
                allowed += reference();
            benchmark::DoNotOptimize(allowed);
            return CHECKS;
        });
    }
    timer.report(state, "checks/s");
}
BENCHMARK(SecurityCanDeliver)->Unit(benchmark::kMillisecond);

} // namespace
