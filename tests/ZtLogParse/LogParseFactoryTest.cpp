// The log parse factory: one load shared by every parse thread, file positions that agree between
// the header group and the message groups, counts of one load, strict disabling and message ids
// stored once.

#include "ZtLogParse/LogParseFactory.h"

#include "ZtLogParse/HeaderGroup.h"
#include "ZtLogParse/ParseFile.h"

#include "support/EngineContent.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

namespace zt::lumivane {
namespace {

using test::EngineContent;
using test::header;
using test::message;

MetaRegistrationCallback counting(test::Registrations& registrations)
{
    return [&registrations](char const* name, ZtVariantFormat format) { return registrations(name, format); };
}

std::shared_ptr<LogParseFactory> factoryFor(EngineContent const& content, std::string const& disabled = "",
                                            std::uint32_t flags = LogParseParams::LumivaneDefinitions)
{
    LogParseParams params;
    params.flags = flags;
    return std::make_shared<LogParseFactory>(content.root().string(), disabled, params);
}

std::size_t groupOf(SharedHeaderGroup const& group, std::string const& device)
{
    std::size_t g = 0;
    EXPECT_TRUE(group.getGroupId(Ranges::makeCharRange(device), g)) << device;
    return g;
}

std::size_t countEntries(zt::test::LogCapture const& log, std::string const& text)
{
    return log.find(text).size();
}

// Header content that passes the header group's first checks but is too large to compile.
std::string oversizedHeader()
{
    std::string content;
    for (int i = 0; i < 17000; ++i)
        content += "<hostname>,";
    return content + " end: <!payload>";
}

TEST(LogParseFactoryTest, FirstThreadLoadsLaterThreadsOnlyRegister)
{
    EngineContent content;
    content.addDevice("alpha", header("<hostname> alpha: <!payload>", "STRCAT('a')") +
                                   message("a1", "a", "started <username>") + message("a2", "a", "stopped"));
    zt::test::LogCapture log;
    auto const factory = factoryFor(content);
    EXPECT_EQ(factory->getDefinitions({}), nullptr) << "nothing is read before the first load";

    test::Registrations first;
    test::Registrations second;
    auto const definitions = factory->getDefinitions(counting(first));
    ASSERT_NE(definitions, nullptr);
    EXPECT_EQ(factory->getDefinitions(counting(second)), definitions);
    EXPECT_GT(second.size(), 0u) << "a later thread still registers its handles";
    EXPECT_EQ(countEntries(log, "Log analysis initialized:"), 1u);
    EXPECT_EQ(factory->fileCount(), 2u); // default and alpha
    EXPECT_EQ(factory->messageCount(), 3u);
    EXPECT_EQ(factory->headerCount(), 2u);
    EXPECT_TRUE(log.contains("LogParse", "Log analysis initialized: 2 files; 2 headers; 2 groups; 3 messages"));
}

TEST(LogParseFactoryTest, ParallelThreadsShareOneLoad)
{
    EngineContent content;
    content.addDevice("alpha", header("<hostname> alpha: <!payload>", "STRCAT('a')") + message("a1", "a", "x"));
    auto const factory = factoryFor(content);
    std::vector<std::shared_ptr<FileDefinitions>> seen(8);
    std::vector<test::Registrations> registrations(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = factory->getDefinitions(counting(registrations[i])); });
    for (auto& thread : threads)
        thread.join();
    for (auto const& definitions : seen)
        EXPECT_EQ(definitions, seen.front());
}

TEST(LogParseFactoryTest, MissingContentDirectoryFailsEveryCall)
{
    LogParseParams params;
    LogParseFactory factory("/nonexistent/content/dir", "", params);
    test::Registrations registrations;
    for (int call = 0; call < 2; ++call) {
        try {
            factory.initialize(counting(registrations));
            FAIL() << "no error";
        } catch (InitializationError const& e) {
            EXPECT_EQ(e.message(), "Configuration path does not exist: /nonexistent/content/dir");
            EXPECT_EQ(e.code(), 1);
        }
    }
    EXPECT_FALSE(factory.initialized());
}

TEST(LogParseFactoryTest, NewerContentFormatIsRefusedClearly)
{
    EngineContent content;
    auto const factory = factoryFor(content, "", 0);
    test::Registrations registrations;
    EXPECT_THROW(factory->initialize(counting(registrations)), InitializationError);
    EXPECT_FALSE(factory->initialized());
}

// Every device file takes exactly one position, the same in the header group and in the message
// groups, whatever happened to its headers.
TEST(LogParseFactoryTest, EachFileTakesOnePositionWhateverItsHeaders)
{
    EngineContent content;
    // Headers refused before the header group names the file (no message id).
    content.addDevice("aaheadless", header("<hostname> x: <!payload>") + message("m", "m", "x"));
    // A header refused after the header group named the file (too large to compile).
    content.addDevice("bbbroken", header(oversizedHeader(), "STRCAT('b')") + message("b", "b", "y"));
    content.addDevice("ccgood", header("<hostname> cc: <!payload>", "STRCAT('c')") + message("c", "c", "z"));
    zt::test::LogCapture log;
    auto const factory = factoryFor(content);
    test::Registrations registrations;
    auto const definitions = factory->getDefinitions(counting(registrations));
    auto const& group = *factory->getHeaderGroup();
    auto const& files = definitions->available();
    std::string names;
    for (auto const* file : files)
        names += file->type() + " ";
    ASSERT_EQ(names, "aaheadless bbbroken ccgood default ");
    EXPECT_EQ(group.fileCount(), files.size());
    EXPECT_EQ(factory->groups().size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(groupOf(group, files[i]->type()), i) << files[i]->type();
    EXPECT_TRUE(log.contains("LogParse", "Invalid header for bbbroken, id 0001")) << [&log] {
        std::string lines;
        for (auto const& entry : log.find("bbbroken"))
            lines += entry.text.substr(0, 300) + "\n";
        return lines;
    }();
    for (auto const& pattern : group.getPatterns())
        EXPECT_EQ(files[pattern->group()], pattern->definition()->file()) << pattern->id();
    EXPECT_EQ(factory->groups()[groupOf(group, "aaheadless")].size(), 1u) << "a file without headers keeps its messages";
}

TEST(LogParseFactoryTest, FailedHeadersStillUseUpTheirIndex)
{
    EngineContent content;
    content.addDevice("alpha", header("<hostname> one: <!payload>", "STRCAT('a')") +
                                   header("<hostname> two: <!payload>") +
                                   header("<hostname> three: <!payload>", "STRCAT('a')") + message("a1", "a", "x"));
    auto const factory = factoryFor(content);
    test::Registrations registrations;
    factory->getDefinitions(counting(registrations));
    std::vector<std::size_t> priorities;
    for (auto const& pattern : factory->getHeaderGroup()->getPatterns())
        if (pattern->definition()->file()->type() == "alpha")
            priorities.push_back(pattern->priority());
    EXPECT_EQ(priorities, (std::vector<std::size_t>{1, 3}));
}

TEST(LogParseFactoryTest, SharedMessageIdsAreStoredOnceWithAGroupPerFile)
{
    EngineContent content;
    content.addDevice("alpha", header("<hostname> alpha: <!payload>", "STRCAT('shared')") +
                                   message("a1", "shared", "x") + message("a2", "own", "y"));
    content.addDevice("beta", header("<hostname> beta: <!payload>", "STRCAT('shared')") + message("b1", "shared", "z"));
    auto const factory = factoryFor(content);
    test::Registrations registrations;
    factory->getDefinitions(counting(registrations));
    std::string_view const ids(factory->messageIds().data(), factory->messageIds().size());
    EXPECT_EQ(ids.find("shared"), ids.rfind("shared"));
    MessageGroups mine;
    factory->getMessages(mine);
    auto const& group = *factory->getHeaderGroup();
    auto const& alpha = mine.at(groupOf(group, "alpha"));
    auto const& beta = mine.at(groupOf(group, "beta"));
    std::string const shared = "shared";
    ASSERT_EQ(alpha.count(Ranges::makeCharRange(shared)), 1u);
    ASSERT_EQ(beta.count(Ranges::makeCharRange(shared)), 1u);
    EXPECT_NE(alpha.at(Ranges::makeCharRange(shared)), beta.at(Ranges::makeCharRange(shared)));
    EXPECT_EQ(alpha.find(Ranges::makeCharRange(shared))->first.begin(),
              beta.find(Ranges::makeCharRange(shared))->first.begin())
        << "both keys are the one stored copy";
    MessageGroups other;
    factory->getMessages(other);
    EXPECT_NE(other.at(0).begin()->second, mine.at(0).begin()->second) << "each thread has its own groups";
}

TEST(LogParseFactoryTest, StrictDisablingLeavesDisabledDevicesOut)
{
    struct Case {
        std::uint32_t flags;
        std::uint64_t files;
        bool betaCompiled;
    } const cases[] = {
        {LogParseParams::LumivaneDefinitions, 3, true},
        {LogParseParams::LumivaneDefinitions | LogParseParams::StrictDisabling, 2, false},
    };
    EngineContent content;
    content.addDevice("alpha", header("<hostname> alpha: <!payload>", "STRCAT('a')") + message("a1", "a", "x"));
    content.addDevice("beta", header("<hostname> beta: <!payload>", "STRCAT('b')") + message("b1", "b", "y"));
    for (auto const& c : cases) {
        auto const factory = factoryFor(content, "beta", c.flags);
        test::Registrations registrations;
        factory->getDefinitions(counting(registrations));
        EXPECT_EQ(factory->fileCount(), c.files) << c.flags;
        std::size_t g = 0;
        EXPECT_EQ(factory->getHeaderGroup()->getGroupId(Ranges::makeCharRange(std::string("beta")), g), c.betaCompiled)
            << c.flags;
    }
}

TEST(LogParseFactoryTest, ARetriedLoadStartsFromEmptyTables)
{
    EngineContent content;
    content.addDevice("alpha", header("<hostname> alpha: <!payload>", "STRCAT('a')") + message("a1", "a", "x"));
    // A devices folder that cannot be listed fails the load.
    auto const devices = content.devices();
    auto const aside = content.root() / "aside";
    std::filesystem::rename(devices, aside);
    { std::ofstream(devices) << "not a folder"; }
    auto const factory = factoryFor(content);
    test::Registrations registrations;
    EXPECT_ANY_THROW(factory->initialize(counting(registrations)));
    EXPECT_FALSE(factory->initialized());
    std::filesystem::remove(devices);
    std::filesystem::rename(aside, devices);
    factory->initialize(counting(registrations));
    auto const fresh = factoryFor(content);
    fresh->initialize(counting(registrations));
    EXPECT_EQ(factory->fileCount(), fresh->fileCount());
    EXPECT_EQ(factory->groupCount(), fresh->groupCount());
    EXPECT_EQ(factory->messageCount(), fresh->messageCount());
    EXPECT_EQ(factory->groups().size(), factory->getHeaderGroup()->fileCount());
}

// A parser manager without a language registers nothing (every handle 0); after its language is set
// its parsers register again and get real handles. This used to end the process on an assertion.
TEST(LogParseFactoryTest, HandlesOfAnotherLanguageGetTheirOwnLoad)
{
    EngineContent content;
    content.addDevice("alpha", header("<hostname> alpha: <!payload>", "STRCAT('a')") + message("a1", "a", "x"));
    zt::test::LogCapture log;
    auto const factory = factoryFor(content);
    auto const noLanguage = [](char const*, ZtVariantFormat) { return 0u; };
    auto const before = factory->getDefinitions(noLanguage);
    ASSERT_NE(before, nullptr);
    auto const* hostname = before->variables()->find("hostname");
    ASSERT_NE(hostname, nullptr);

    test::Registrations registrations;
    MessageGroups groups;
    auto const after = factory->acquire(counting(registrations), groups);
    ASSERT_NE(after.definitions, nullptr);
    EXPECT_NE(after.definitions, before);
    EXPECT_EQ(hostname->metaHandle, 0u) << "the earlier load, still held, keeps its handles";
    auto const* reloaded = after.definitions->variables()->find("hostname");
    EXPECT_EQ(reloaded->metaHandle, registrations(reloaded->key.c_str(), reloaded->format));
    EXPECT_TRUE(log.contains("LogParse", "Meta keys were registered anew since the log content was loaded; loading it again"));
    ASSERT_EQ(groups.size(), after.headerGroup->fileCount());
    EXPECT_EQ(*after.messageIds, factory->messageIds());
    EXPECT_FALSE(after.messageIds->empty());

    test::Registrations same;
    EXPECT_EQ(factory->getDefinitions(counting(same)), after.definitions) << "the same handles share the load";

    // A reload that fails leaves nothing behind; the next call loads again.
    auto const devices = content.devices();
    auto const aside = content.root() / "aside";
    std::filesystem::rename(devices, aside);
    { std::ofstream(devices) << "not a folder"; }
    EXPECT_ANY_THROW(factory->initialize(noLanguage));
    EXPECT_FALSE(factory->initialized());
    std::filesystem::remove(devices);
    std::filesystem::rename(aside, devices);
    EXPECT_NO_THROW(factory->initialize(noLanguage));
    EXPECT_TRUE(factory->initialized());
}

} // namespace
} // namespace zt::lumivane
