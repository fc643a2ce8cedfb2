#include "support/ParseFixture.h"

#include "ZtParse/DisabledParsersMap.h"

#include "support/ExpectError.h"

namespace zt::test {
namespace {

/// Parsers "SMB" (keys smb.a, smb.b) and "DNS" (alias.host, dns.x) besides the built-in ones.
class EnableParsersTest : public ManagerFixture {
protected:
    EnableParsersTest()
    {
        _smb = add<FakeToken>("SMB", keys({"smb.a", "smb.b"}));
        _dns = add<FakeToken>("DNS", keys({"alias.host", "dns.x"}));
        load();
    }

    static FakeHooks keys(std::vector<std::string> names, std::set<std::string> dependencies = {})
    {
        FakeHooks hooks;
        hooks.init = [names](ParserManager& m, Parser& self) {
            for (auto const& name : names) {
                m.registerMeta(name, ztText, &self);
            }
        };
        hooks.dependencies = std::move(dependencies);
        return hooks;
    }

    /// "name:key,key" of the running parsers with their enabled keys (transient ones marked "+").
    std::string state()
    {
        std::string out;
        std::set<Parser*> running;
        for (auto* p : _manager.tokenParsers()) {
            running.insert(p);
        }
        for (Parser* parser : {static_cast<Parser*>(_smb), static_cast<Parser*>(_dns)}) {
            if (running.count(parser) == 0) {
                continue;
            }
            out += (out.empty() ? "" : " ") + parser->getName() + (parser->enabled() ? "" : "(off)") + ":";
            for (uint32_t handle : parser->getMetaHandles()) {
                auto const& entry = _manager.metaEntries()[handle - 1];
                if ((entry.flags & ParserManager::ENTRY_DISABLED) == 0) {
                    out += entry.meta.getType() + ((entry.flags & ParserManager::ENTRY_TRANSIENT) ? "+" : "") + ",";
                }
            }
        }
        return out;
    }

    FakeToken* _smb = nullptr;
    FakeToken* _dns = nullptr;
};

TEST_F(EnableParsersTest, ListsDecideWhatRuns)
{
    struct Case {
        char const* list;
        char const* state;
    };
    Case const cases[] = {
        {"", "SMB:smb.a,smb.b, DNS:alias.host,dns.x,"},
        {"SMB,DNS", ""},
        {"dns:alias.host", "SMB:smb.a,smb.b, DNS:dns.x,"},
        {"*", ""},
        {"*,smb,dns:alias.host", "SMB:smb.a,smb.b, DNS:alias.host,"},
        {"dns:alias.host,dns", "SMB:smb.a,smb.b,"},
        {"smb,*", "DNS:alias.host,dns.x,"},
        {" smb", "SMB:smb.a,smb.b, DNS:alias.host,dns.x,"}, // names are not trimmed
        // One transient mark, the one written into the list: the key is written, as transient.
        {"dns:alias.host?", "SMB:smb.a,smb.b, DNS:alias.host+,dns.x,"},
        {"*,dns:alias.host?", "DNS:alias.host+,"},
        {"dns:alias.host+", "SMB:smb.a,smb.b, DNS:alias.host,dns.x,"}, // no second mark
        {"", "SMB:smb.a,smb.b, DNS:alias.host,dns.x,"},                // the mark goes with the list
    };
    for (Case const& c : cases) {
        _manager.setDisabledParsers(c.list, nullptr, true);
        EXPECT_EQ(state(), c.state) << "'" << c.list << "'";
    }
}

TEST_F(EnableParsersTest, TheBuiltInParsersAlwaysRun)
{
    _manager.setDisabledParsers("*", nullptr, true);
    EXPECT_EQ(_manager.preSessionParsers().size(), 1u); // SYSTEM, by name; NETWORK is not listed
    EXPECT_EQ(_manager.postSessionParserCount(), 1u);   // ALERTS
    _manager.setDisabledParsers("system,alerts", nullptr, true);
    EXPECT_TRUE(_manager.isEnabled(1)); // sessionid
    EXPECT_EQ(_manager.postSessionParserCount(), 1u);
}

TEST_F(EnableParsersTest, AnEnableListNamingAParserTwiceIsRefused)
{
    expectError([&] { _manager.setDisabledParsers("*,dns:alias.host,dns", nullptr, true); },
                "Parser dns is enabled. Can't just enable some meta of the parser", "Parse", 0);
    expectError([&] { _manager.setDisabledParsers("*,dns,dns:alias.host", nullptr, true); },
                "Parser dns:alias.host is enabled. Can't just enable some meta of the parser", "Parse", 0);
    EXPECT_EQ(_manager.getDisabledParsers(), "*,dns,dns:alias.host");
}

TEST_F(EnableParsersTest, ADependencyIsForceEnabledWithItsMetaDisabled)
{
    ManagerFixture::_manager.unloadParsers();
    _smb = add<FakeToken>("SMB", keys({"smb.a"}, {"dns"}));
    _dns = add<FakeToken>("DNS", keys({"alias.host"}));
    LogCapture log;
    load("dns");
    EXPECT_EQ(state(), "SMB:smb.a, DNS(off):");
    EXPECT_TRUE(_dns->isForceEnabled());
    EXPECT_TRUE(log.sink->has("Parser DNS is disabled, but required by enabled parser smb. DNS will be force enabled "
                              "with its meta disabled."));
}

TEST_F(EnableParsersTest, LegacyMetaPerParser)
{
    LogCapture log;
    _manager.setLegacyMetaEnabledParsers(" SMB , DNS", false);
    EXPECT_TRUE(_smb->legacyMetaEnabled());
    EXPECT_TRUE(_dns->legacyMetaEnabled());
    EXPECT_FALSE(_manager.getParser("SYSTEM")->legacyMetaEnabled());
    _manager.setLegacyMetaEnabledParsers("smb", false);
    EXPECT_TRUE(log.sink->has("Failed to enable legacy meta generation for parser: smb because it was not found, was "
                              "the parser name spelled correctly?"));
    EXPECT_FALSE(_smb->legacyMetaEnabled());
    _manager.setLegacyMetaEnabledParsers("*", false);
    EXPECT_TRUE(_manager.getParser("SYSTEM")->legacyMetaEnabled());
    _manager.setLegacyMetaEnabledParsers("", false);
    EXPECT_FALSE(_smb->legacyMetaEnabled());
}

TEST(DisabledParsersMapTest, TheStatisticsReadTheSameList)
{
    DisabledParsersMap const map("SMB,dns:alias.host,dns:dns.x?");
    EXPECT_TRUE(map.isDisabled("SMB", ""));
    EXPECT_FALSE(map.isDisabled("DNS", ""));
    EXPECT_TRUE(map.isDisabled("DNS", "alias.host"));
    EXPECT_FALSE(map.isDisabled("DNS", "dns.x"));
    EXPECT_TRUE(map.isTransient("DNS", "dns.x"));
}

} // namespace
} // namespace zt::test
