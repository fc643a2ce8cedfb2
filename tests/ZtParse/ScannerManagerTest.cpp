// The scanners inside a parser manager: the wrapper routes the log parser's device type and message
// id to the shared state, adds the scanners' meta to the session, and the logs capture mode builds
// the scanner chain.

#include "support/ParseFixture.h"

#include "ZtData/Records/PacketData.h"

#include "ZtParse/IPScanningParser.h"
#include "ZtParse/LogTokenParser.h"
#include "ZtParse/PostSessionScanner.h"
#include "ZtParse/ScanningParserState.h"
#include "ZtParse/TokenizerConfiguration.h"

namespace zt::test {
namespace {

class ScannerManagerTest : public ManagerFixture {
protected:
    ScannerManagerTest()
    {
        for (char const* name : {"device.type", "msg.id", "word", "ip.addr"}) {
            _language.addToken(LanguageKey(name), std::string(name) == "ip.addr" ? ztIPv4 : ztText, "",
                               LanguageToken::IndexNone, 0, 0, 0, 0, 0, LanguageToken::none, 0.0, 256);
        }
    }

    /// A stand-in for the log parser that reports the device type and message id it is given.
    void chain(char const* deviceList)
    {
        TokenizerConfiguration const config(TokenizerConfiguration::parseDeviceList(deviceList),
                                            TokenizerConfiguration::parseCTypeMask("alpha"), 3, 255, true, true);
        auto state = std::make_shared<ScanningParserState>(config.deviceSet);
        add<FakePre>("LOGSTANDIN", FakeHooks{[this](ParserManager& m, Parser& self) {
                                                 _deviceKey = m.registerMeta("device.type", ztText, &self);
                                                 _messageKey = m.registerMeta("msg.id", ztText, &self);
                                             },
                                             [this](ParserManager& m, SessionData const&) {
                                                 if (!_device.empty()) {
                                                     m.addMeta(_deviceKey, _device);
                                                 }
                                                 if (!_message.empty()) {
                                                     m.addMeta(_messageKey, _message);
                                                 }
                                             }});
        add<PostSessionScanner>(std::make_shared<IPScanningParser>(state));
        add<PostSessionScanner>(std::make_shared<LogTokenParser>(config, state));
        load();
    }

    std::vector<std::string> parseEvent(std::string const& text, std::string device, std::string message = "")
    {
        _device = std::move(device);
        _message = std::move(message);
        _text = text;
        _packet.setDataRef(reinterpret_cast<uint8_t const*>(_text.data()), _text.size(), false);
        SessionData& session = newSession();
        // The parse stage gives every session a new temporary id; the scan state keys on it.
        session.id = ++_sessionId;
        session.first = &_packet;
        session.streams[0].first = &_packet;
        auto metas = _pool.collection();
        _manager.parse(session, metas);
        std::vector<std::string> out;
        for (auto const& item : describe(metas)) {
            if (item.rfind("word", 0) == 0 || item.rfind("ip.addr", 0) == 0) {
                out.push_back(item);
            }
        }
        return out;
    }

    uint64_t _sessionId = 100;
    uint32_t _deviceKey = 0;
    uint32_t _messageKey = 0;
    std::string _device;
    std::string _message;
    std::string _text;
    PacketData _packet;
};

TEST_F(ScannerManagerTest, TheDeviceTypeOfTheSessionSelectsTheScanners)
{
    chain("cisco:IPSCAN,unknown");
    using Items = std::vector<std::string>;
    EXPECT_EQ(parseEvent("Deny from 10.1.2.3", "cisco", "m1"), (Items{"ip.addr"}));
    EXPECT_EQ(parseEvent("Deny from 10.1.2.3", "juniper", "m2"), Items{});
    // No message identified: "unknown" selects every scanner.
    EXPECT_EQ(parseEvent("Deny from 10.1.2.3", "juniper"), (Items{"ip.addr", "word=deny", "word=from"}));
}

TEST_F(ScannerManagerTest, ScannersAreListedUnderTheirOwnNames)
{
    chain("*");
    std::vector<std::string> names;
    for (auto const& parser : _manager.parsers()) {
        names.push_back(parser->getName());
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "IPSCAN"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "LogTokens"), names.end());
}

TEST(ScannerLogsModeTest, TheLogsModeBuildsTheScannerChainOverOneState)
{
    Language language;
    ParserManager manager("/nonexistent", 0);
    manager.setCaptureMode(ParserManager::CAPTURE_LOGS);
    manager.setLanguage(&language);
    manager.reload(makeFactories(), true);
    std::vector<std::string> names;
    for (auto const& parser : manager.parsers()) {
        names.push_back(parser->getName());
    }
    std::vector<std::string> const scanners = {"PARSERULESCAN", "IPSCAN", "IPV6SCAN", "LogTokens"};
    auto const at = std::search(names.begin(), names.end(), scanners.begin(), scanners.end());
    EXPECT_NE(at, names.end());
    EXPECT_NE(manager.scanningParserState(), nullptr);
}

TEST(ScannerLogsModeTest, ABadTokenizerConfigurationStopsTheAllocation)
{
    struct BadLengths : TokenizerConfiguration {
        BadLengths() : TokenizerConfiguration({}, 0, 3, 255, true, true) { maxTokenLength = 2; }
    };
    Language language;
    ParserManager manager("/nonexistent", 0);
    manager.setCaptureMode(ParserManager::CAPTURE_LOGS);
    manager.setLanguage(&language);
    auto factories = std::make_shared<ParserManagerFactories>(StringParams(), "/nonexistent",
                                                              lumivane::LogParseParams(),
                                                              std::make_shared<BadLengths const>(), 1);
    EXPECT_THROW(manager.reload(factories, true), Exception);
    EXPECT_FALSE(manager.loaded());
}

} // namespace
} // namespace zt::test

namespace zt::test {
namespace {

TEST(ScannerLogsModeTest, WithoutALanguageTheScannersLoadAndAddNothing)
{
    // Subscribing to the device type and message id must not require a meta-key language.
    ParserManager manager("/nonexistent", 0);
    manager.setCaptureMode(ParserManager::CAPTURE_LOGS);
    manager.reload(makeFactories(), true);
    EXPECT_TRUE(manager.loaded());
}

} // namespace
} // namespace zt::test
