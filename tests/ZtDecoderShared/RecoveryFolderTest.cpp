// The recovery file of a data application and the recovery folder: what a restart finds of the
// sessions it had announced, and what it tells the devices that aggregate from it.

#include "support/DecoderTreeHarness.h"
#include "support/ScopedDataRoot.h"

#include "ZtDecoderShared/DataApp.h"
#include "ZtDecoderShared/RecoveryFolder.h"
#include "ZtDecoderShared/ServiceFolders.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtStream/File.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zt::test {
namespace {

std::string recoveryBytes(std::uint32_t magic, std::uint64_t id)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>(magic >> (8 * i));
    for (int i = 0; i < 8; ++i)
        bytes += static_cast<char>(id >> (8 * i));
    return bytes;
}

/// HOME, and with it the user configuration directory, in a scratch folder.
class ScopedHome {
public:
    explicit ScopedHome(std::string const& path)
    {
        if (char const* old = std::getenv("HOME"))
            _old = old;
        ::setenv("HOME", path.c_str(), 1);
    }
    ~ScopedHome()
    {
        if (_old)
            ::setenv("HOME", _old->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    std::optional<std::string> _old;
};

/// An application whose databases are open and hold the sessions `first` to `last`.
class StoredSessions : public DataApp {
public:
    StoredSessions(File directory, std::uint64_t first, std::uint64_t last)
        : DataApp(std::move(directory), "app.persist"), first(first), last(last)
    {
    }
    bool isDataOpen() const override { return true; }
    bool isDataFailure() const override { return false; }
    std::uint64_t getRecoveryLast() const override { return last; }
    std::uint64_t getRecoveryFirst() const override { return first; }

    std::uint64_t first;
    std::uint64_t last;
};

class RecoveryFile : public ::testing::Test {
protected:
    std::string appFile() const { return _tmp.file("app/app.persist"); }
    std::string homeFile() const { return _tmp.file("home/.kestrovane/vg/app.persist"); }

    TempDir _tmp;
    ScopedDataRoot _root{_tmp.path().string()};
    ScopedHome _home{_tmp.file("home")};
};

// A file the first place cannot use is left as it is; the one of the same name in the user
// configuration directory is used instead.
TEST_F(RecoveryFile, LoadsValidFilesAndFallsBackFromCorruptOnes)
{
    struct Case {
        char const* name;
        std::optional<std::string> content; // none: no file
        bool fallsBack;
        std::uint64_t persisted;
        char const* logged;
    } const cases[] = {
        {"missing", std::nullopt, false, 0, "The recovery file was missing, created new recovery file"},
        {"empty", std::string(), false, 0, nullptr},
        {"valid", recoveryBytes(DataApp::RECOVERY_MAGIC, 1234), false, 1234,
         "Loaded recovery file containing value 1234"},
        {"11 bytes", std::string(11, 'x'), true, 0, "The recovery file is corrupt. Invalid size."},
        {"13 bytes", std::string(13, 'x'), true, 0, "The recovery file is corrupt. Invalid size."},
        {"cut short", recoveryBytes(0, 1234), true, 0, "The recovery file is corrupt. Magic number is invalid."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(_tmp.file("app"));
        std::filesystem::remove_all(_tmp.file("home"));
        std::filesystem::create_directories(_tmp.file("app"));
        if (c.content)
            writeFile(appFile(), *c.content);
        StoredSessions app(File(_tmp.file("app")), 1, 77);
        app.init(nullptr);
        LogCapture const log;
        EXPECT_TRUE(app.loadRecoveryFile());
        EXPECT_EQ(app.getRecoveryPersisted(), c.persisted);
        if (c.logged) {
            EXPECT_TRUE(log.contains("Recovery", c.logged));
        }
        EXPECT_EQ(app.workingDirectory().getPathnameString(), c.fallsBack ? homeFile() : appFile());
        app.setRecovery();
        EXPECT_EQ(app.getRecoveryPersisted(), 77u);
        EXPECT_EQ(readFile(c.fallsBack ? homeFile() : appFile()), recoveryBytes(DataApp::RECOVERY_MAGIC, 77));
        if (c.fallsBack) {
            EXPECT_EQ(readFile(appFile()), *c.content);
        }
        app.deinit();
    }
}

TEST_F(RecoveryFile, WritesOnlyOnceLoadedAndOnceAtDeinit)
{
    std::filesystem::create_directories(_tmp.file("app"));
    StoredSessions app(File(_tmp.file("app")), 1, 5);
    app.init(nullptr);
    app.setRecovery();
    EXPECT_FALSE(std::filesystem::exists(appFile()));
    EXPECT_EQ(app.getRecoveryPersisted(), 0u);
    ASSERT_TRUE(app.loadRecoveryFile());
    EXPECT_EQ(readFile(appFile()), "");
    app.last = 6;
    app.deinit();
    EXPECT_EQ(readFile(appFile()), recoveryBytes(DataApp::RECOVERY_MAGIC, 6));
    app.last = 7;
    app.deinit();
    EXPECT_EQ(readFile(appFile()), recoveryBytes(DataApp::RECOVERY_MAGIC, 6));
}

TEST_F(RecoveryFile, ADirectoryThatDoesNotExistGivesWayToTheDataDirectory)
{
    std::filesystem::create_directories(_tmp.file("app"));
    for (auto const& [given, used] : {std::pair{_tmp.file("app"), _tmp.file("app")},
                                      std::pair{_tmp.file("nowhere"), _tmp.file("var/kestrovane")}}) {
        StoredSessions app(File(given), 1, 1);
        app.init(nullptr);
        EXPECT_EQ(app.workingDirectory().getPathnameString(), used) << given;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The start check

class RecoveryStart : public RecoveryFile {
protected:
    RecoveryStart()
    {
        _folder = _tree.node->config()->getChild<RecoveryFolder>(RecoveryFolder::NAME, true);
        std::filesystem::create_directories(_tmp.file("app"));
    }

    /// Starts an application that had announced `persisted` and now holds `first` to `last`.
    void start(std::uint64_t persisted, std::uint64_t first, std::uint64_t last)
    {
        writeFile(appFile(), recoveryBytes(DataApp::RECOVERY_MAGIC, persisted));
        StoredSessions app(File(_tmp.file("app")), first, last);
        app.init(nullptr);
        _folder->init(app, "Decoder", _sdk);
        app.deinit();
    }

    std::string value(char const* device, char const* key) const
    {
        auto const folder = _folder->getChildFolder(device, false);
        auto const node = folder ? folder->getChildConfig(key, false) : nullptr;
        return node ? node->getValue() : "(none)";
    }

    DecoderTree _tree{CaptureMode::LOGS};
    std::shared_ptr<RecoveryFolder> _folder;
    std::shared_ptr<SdkFolder> _sdk = std::make_shared<SdkFolder>(StringParams());
};

TEST_F(RecoveryStart, LostSessionsAreRecordedForEveryDeviceAndOldRangesDropped)
{
    struct Case {
        char const* name;
        std::uint64_t persisted, first, last;
        char const* before; // "sessions.invalid" of device "a"
        char const* after;
        std::uint64_t stored; // the recovery file afterwards
        char const* logged;
    } const cases[] = {
        {"lost 41-57", 57, 12, 40, "5-9", "40-57", 40, "setting recovery for sessions 40-57"},
        {"all lost", 57, 0, 0, "", "1-57", 0, "setting recovery for sessions 1-57"},
        {"nothing lost", 40, 12, 40, "5-9,20", "20", 40,
         "System recovery detected no problems.  Last known is 40 and last in database is 40"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        _folder->removeAllChildren();
        _folder->setRecovery("a", RecoveryFolder::SESSIONS_INVALID, c.before);
        // A device that keeps no invalid sessions is left alone.
        _folder->setRecovery("b", "position", "17");
        LogCapture const log;
        start(c.persisted, c.first, c.last);
        EXPECT_EQ(value("a", RecoveryFolder::SESSIONS_INVALID), c.after);
        EXPECT_EQ(value("b", "position"), "17");
        EXPECT_EQ(value("b", RecoveryFolder::SESSIONS_INVALID), "(none)");
        EXPECT_EQ(readFile(appFile()), recoveryBytes(DataApp::RECOVERY_MAGIC, c.stored));
        EXPECT_TRUE(log.contains("Decoder", c.logged));
    }
    // Started again without further loss: nothing more to record.
    LogCapture const log;
    start(40, 12, 40);
    EXPECT_TRUE(log.contains("Decoder", "System recovery detected no problems."));
}

TEST_F(RecoveryStart, AListThatWouldOutgrowItsKeyIsDroppedWithItsDevice)
{
    std::string full;
    for (std::uint64_t id = 1000; full.size() < 4090; id += 2)
        full += (full.empty() ? "" : ",") + std::to_string(id);
    _folder->setRecovery("big", RecoveryFolder::SESSIONS_INVALID, full);
    _folder->setRecovery("small", RecoveryFolder::SESSIONS_INVALID, "");
    LogCapture const log;
    start(900057, 1, 900040);
    EXPECT_TRUE(log.contains("Decoder", "Recovery device 'big/sessions.invalid' has exceeded max size"));
    EXPECT_FALSE(_folder->getChildFolder("big", false));
    EXPECT_EQ(value("small", RecoveryFolder::SESSIONS_INVALID), "900040-900057");
}

TEST_F(RecoveryStart, DeviceRangesBelowTheOldestSessionGo)
{
    struct Case {
        char const* before;
        std::uint64_t first;
        char const* after; // "(none)": the key went, and with it the folder
    } const cases[] = {
        {"3:1-5,15:2-4,12:7", 12, "15:2-4,12:7"},
        {"3:1-5,11:2", 12, "(none)"},
        {"20:1-5", 0, "(none)"},
        {"20:1-5", 20, "20:1-5"},
    };
    for (Case const& c : cases) {
        _folder->removeAllChildren();
        _folder->setRecovery("d", RecoveryFolder::DEVICE_INVALID_SESSIONS, c.before);
        start(50, c.first, 50);
        EXPECT_EQ(value("d", RecoveryFolder::DEVICE_INVALID_SESSIONS), c.after) << c.before;
        if (std::string(c.after) == "(none)") {
            EXPECT_FALSE(_folder->getChildFolder("d", false)) << c.before;
        }
    }
}

TEST_F(RecoveryStart, ClosedOrFailedDatabasesAndAnUnreadableFileSkipTheCheck)
{
    _folder->setRecovery("a", RecoveryFolder::SESSIONS_INVALID, "5-9");
    class Closed : public StoredSessions {
    public:
        using StoredSessions::StoredSessions;
        bool isDataOpen() const override { return false; }
    };
    writeFile(appFile(), recoveryBytes(DataApp::RECOVERY_MAGIC, 57));
    {
        Closed app(File(_tmp.file("app")), 12, 40);
        app.init(nullptr);
        LogCapture const log;
        _folder->init(app, "Decoder", _sdk);
        EXPECT_TRUE(log.contains("Decoder", "System databases were not opened."));
        app.deinit();
    }
    EXPECT_EQ(value("a", RecoveryFolder::SESSIONS_INVALID), "5-9");
}

// ---------------------------------------------------------------------------------------------------------------
// The messages

TEST_F(RecoveryStart, DevicesKeepTheirValuesThroughTheMessages)
{
    auto const send = [&](TreeChannel& channel, char const* name, StringParams const& params) {
        channel.clear();
        net::Message response;
        channel.deliver(_folder, requestFor(*_folder, name, params), response);
        auto const messages = channel.messages();
        EXPECT_EQ(messages.size(), 1u) << name;
        return messages.empty() ? net::Message() : messages.back();
    };
    TreeChannel& channel = *_tree.channel;
    EXPECT_EQ(DecoderTree::text(send(channel, "getrecov", StringParams("device=dev1 key=pos"))), "");
    EXPECT_TRUE(_folder->getChildFolder("dev1", false));
    EXPECT_EQ(value("dev1", "pos"), "");
    EXPECT_EQ(DecoderTree::text(send(channel, "setrecov", StringParams("device=dev1 key=pos value=123"))),
              "The recovery was set");
    EXPECT_EQ(DecoderTree::text(send(channel, "getrecov", StringParams("device=dev1 key=pos"))), "123");
    EXPECT_EQ(DecoderTree::text(send(channel, "setrecov", StringParams("device=dev1 key=pos value="))),
              "The recovery was set");
    EXPECT_EQ(value("dev1", "pos"), "");

    // A value up to the key's limit is kept; a longer one is refused and the old one stays.
    StringParams longest("device=dev1 key=pos");
    longest.add("value", std::string(RecoveryFolder::VALUE_MAX_LENGTH, '7'));
    EXPECT_FALSE(send(channel, "setrecov", longest).isError());
    StringParams tooLong("device=dev1 key=pos");
    tooLong.add("value", std::string(RecoveryFolder::VALUE_MAX_LENGTH + 1, '8'));
    EXPECT_TRUE(send(channel, "setrecov", tooLong).isError());
    EXPECT_EQ(value("dev1", "pos"), std::string(RecoveryFolder::VALUE_MAX_LENGTH, '7'));

    // Names that no node can carry make nothing.
    std::size_t const devices = _folder->totalChildren();
    for (char const* params : {"device= key=pos", "device=.. key=pos", "device=dev1 key=."})
        EXPECT_TRUE(send(channel, "getrecov", StringParams(params)).isError()) << params;
    EXPECT_EQ(_folder->totalChildren(), devices);

    // Aggregating services use them too.
    auto const aggregator = _tree.root->addChild<TreeChannel>(std::make_shared<TreeChannel>(
        std::make_shared<SecurityContext>("agg", "kestrovane", SecurityContext::GroupsSet{},
                                          std::set<std::string>{"aggregate"})));
    EXPECT_EQ(DecoderTree::text(send(*aggregator, "setrecov", StringParams("device=agg1 key=k value=v"))),
              "The recovery was set");
    auto const stranger = _tree.root->addChild<TreeChannel>(std::make_shared<TreeChannel>(
        std::make_shared<SecurityContext>("x", "kestrovane", SecurityContext::GroupsSet{},
                                          std::set<std::string>{"everyone"})));
    EXPECT_TRUE(send(*stranger, "getrecov", StringParams("device=agg1 key=k")).isError());
}

} // namespace
} // namespace zt::test
