// The connection-free pieces of a password login: challenges, the expected answer, the per-account
// lock and failure count, and client texts in log lines.

#include "ZtNetwork/LoginChallenge.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UserFolder.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtUtils/Crypto/KeyHash.h"

#include "support/NativeTestClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zt::test {
namespace {

using net::HelloTable;
using Clock = std::chrono::system_clock;
using Verdict = UserFolder::Verdict;

TEST(LoginChallenge, SixtyFourUpperCaseHexDigitsEachTimeNew)
{
    int owner = 0;
    std::string const first = net::makeChallenge(&owner);
    std::string const second = net::makeChallenge(&owner);
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos) << first;
    EXPECT_NE(first, second);
}

TEST(LoginChallenge, AProofComputedByAnIndependentClientIsAccepted)
{
    std::string const salt = "0123456789abcdef0123456789abcdef";
    // The stored form: SHA-256 of the password, then of that text followed by the salt bytes.
    std::string const stored = sha256Hex(sha256Hex("s3cret pass") + salt);
    std::string const challenge = net::makeChallenge(&salt);
    std::string const client = R"(
import base64, hashlib, sys
salt = base64.b64decode(")" + std::string("MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=") + R"(")
digest = hashlib.sha256(b"s3cret pass").hexdigest().upper()
digest = hashlib.sha256(digest.encode() + salt).hexdigest().upper()
print(hashlib.sha256(("kestrovane" + digest + ")" + challenge + R"(").encode()).hexdigest().upper(), end="")
)";
    std::string const proof = runPython(client);
    EXPECT_TRUE(net::isLoginAnswer("kestrovane", stored, challenge, proof));
}

TEST(LoginChallenge, AnswersThatNeverMatch)
{
    std::string const hash = net::makeChallenge(nullptr);
    std::string const stored = sha256Hex("digest");
    std::string const right = net::loginAnswer("kestrovane", stored, hash);
    std::string lower = right;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        char const* what;
        std::string digest;
        std::string answer;
        bool accepted;
    } const cases[] = {
        {"the right answer", stored, right, true},
        {"lower-case hex", stored, lower, false},
        {"no answer", stored, "", false},
        {"an answer to another challenge", stored, net::loginAnswer("kestrovane", stored, net::makeChallenge(nullptr)),
         false},
        {"another type's answer", stored, net::loginAnswer("pam", stored, hash), false},
        // An account without a stored digest: its answer needs no password, so it never matches.
        {"empty stored digest", "", sha256Hex("kestrovane" + hash), false},
        {"malformed stored digest", "abc", net::loginAnswer("kestrovane", "abc", hash), false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(net::isLoginAnswer("kestrovane", c.digest, hash, c.answer), c.accepted) << c.what;
}

TEST(HelloTable, ReplacesExpiresAndCapsChallenges)
{
    HelloTable table;
    Clock::time_point const t0 = Clock::now();
    table.issue({1, 2}, "A", t0);
    table.issue({1, 2}, "B", t0); // a later hello on the same route replaces the challenge
    EXPECT_EQ(table.find({1, 2}, t0), "B");
    EXPECT_EQ(table.find({1, 3}, t0), std::nullopt);
    // Three minutes is still good; one second more is stale and gone.
    EXPECT_EQ(table.find({1, 2}, t0 + std::chrono::seconds(180)), "B");
    EXPECT_EQ(table.find({1, 2}, t0 + std::chrono::seconds(181)), std::nullopt);
    EXPECT_EQ(table.size(), 0u);

    // Clients choose routes: the table never holds more than its cap, the oldest going first.
    for (std::uint32_t i = 0; i < 1000; ++i)
        table.issue({i}, std::to_string(i), t0 + std::chrono::milliseconds(i));
    EXPECT_EQ(table.size(), HelloTable::MAX_PENDING);
    EXPECT_EQ(table.find({999}, t0), "999");
    EXPECT_EQ(table.find({0}, t0), std::nullopt);
    // A hello more than three minutes later sweeps the stale ones.
    table.issue({7777}, "late", t0 + std::chrono::minutes(4));
    EXPECT_EQ(table.size(), 1u);
}

TEST(LoginLogText, ClientTextsCannotForgeLogLines)
{
    struct Case {
        char const* text;
        char const* logged;
    } const cases[] = {
        {"alice", "alice"},
        {"bob\nINFO admin logged in", "\"bob\\nINFO admin logged in\""},
        {"eve\r\x1b[2J", "eve\\r\\x1B[2J"},
        {"back\\slash", "back\\\\slash"},
    };
    for (Case const& c : cases)
        EXPECT_EQ(net::clientTextForLog(c.text), c.logged) << c.text;
    EXPECT_EQ(net::clientTextForLog(std::string(1000, 'x')).size(), 256u + 3u);
}

struct Account {
    Account()
    {
        root = ServerManager::create("test");
        user = UsersFolder::create(root)->addAccount("alice");
    }
    ServerManagerPtr root;
    UserFolderPtr user;
};

TEST(LoginLock, LockLastsItsTimeAndThenCountsAfresh)
{
    Account account;
    Clock::time_point const t0 = Clock::now();
    int checks = 0;
    auto wrong = [&] {
        ++checks;
        return Verdict::Refused;
    };
    auto at = [&](int seconds) { return t0 + std::chrono::seconds(seconds); };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(account.user->attemptLogin(3, 600, at(i), wrong), Verdict::Refused);
    EXPECT_EQ(account.user->getLoginFailures(), 3u);
    // Locked: the answer is not even compared, and nothing is counted.
    EXPECT_EQ(account.user->attemptLogin(3, 600, at(10), wrong), Verdict::Locked);
    EXPECT_EQ(checks, 3);
    EXPECT_EQ(account.user->getLoginFailures(), 3u);
    // 601 seconds after the last failure the lock is over; a wrong answer counts from 1.
    EXPECT_EQ(account.user->attemptLogin(3, 600, at(2 + 601), wrong), Verdict::Refused);
    EXPECT_EQ(account.user->getLoginFailures(), 1u);
}

TEST(LoginLock, ExpiredLockHitByAnUncountedRefusalDoesNotLockForGood)
{
    Account account;
    Clock::time_point const t0 = Clock::now();
    for (int i = 0; i < 3; ++i)
        account.user->attemptLogin(3, 60, t0, [] { return Verdict::Refused; });
    auto const later = t0 + std::chrono::seconds(61);
    EXPECT_EQ(account.user->attemptLogin(3, 60, later, [] { return Verdict::RefusedUncounted; }),
              Verdict::RefusedUncounted);
    // Count and time went together: the next attempt is not locked.
    EXPECT_EQ(account.user->getLoginFailures(), 0u);
    EXPECT_EQ(account.user->attemptLogin(3, 60, later + std::chrono::seconds(1), [] { return Verdict::Accepted; }),
              Verdict::Accepted);
}

TEST(LoginLock, NoLockWithoutLimitAndForGoodWithoutTime)
{
    Account account;
    Clock::time_point const t0 = Clock::now();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(account.user->attemptLogin(0, 60, t0, [] { return Verdict::Refused; }), Verdict::Refused);
    EXPECT_EQ(account.user->getLoginFailures(), 10u);
    EXPECT_EQ(account.user->attemptLogin(3, 0, t0 + std::chrono::hours(24 * 365), [] { return Verdict::Accepted; }),
              Verdict::Locked);
    account.user->resetLoginFailures();
    EXPECT_EQ(account.user->attemptLogin(3, 0, t0, [] { return Verdict::Accepted; }), Verdict::Accepted);
}

TEST(LoginLock, ParallelWrongAnswersAllCountAndTheLockStopsComparisons)
{
    for (std::uint32_t lockout : {0u, 3u}) {
        Account account;
        std::atomic<int> compared{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back([&] {
                account.user->attemptLogin(lockout, 600, Clock::now(), [&] {
                    ++compared;
                    std::this_thread::yield();
                    return Verdict::Refused;
                });
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        std::uint32_t const expected = lockout == 0 ? 16u : lockout;
        EXPECT_EQ(account.user->getLoginFailures(), expected) << "lockout " << lockout;
        EXPECT_EQ(compared.load(), static_cast<int>(expected)) << "lockout " << lockout;
    }
}

} // namespace
} // namespace zt::test
