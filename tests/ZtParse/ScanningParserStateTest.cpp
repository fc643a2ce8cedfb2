// Which scanners scan an event, over device lists, message ids, device types and requested ranges;
// the open ranges around parsed text; and the session-wide de-duplication of added meta.

#include "support/ScannerFakes.h"

#include "ZtParse/TokenizerConfiguration.h"

#include <gtest/gtest.h>

#include <optional>

namespace zt::test {
namespace {

using lumivane::ScannerType;

constexpr char const* NO_DEVICE_SET = "<none>";

/// One state with four scanners in parser-list order, over one event.
class ScanChain {
public:
    explicit ScanChain(char const* deviceList, bool deduplicate = true)
    {
        std::shared_ptr<TokenizedDeviceSet const> set;
        if (std::string(deviceList) != NO_DEVICE_SET) {
            set = TokenizedDeviceSet::makeShared(TokenizerConfiguration::parseDeviceList(deviceList), deduplicate);
        }
        state = std::make_shared<ScanningParserState>(set);
        add(ScannerType::PARSE_RULES, "PARSERULESCAN");
        add(ScannerType::IP, "IPSCAN");
        add(ScannerType::URL, "URLSCAN");
        add(ScannerType::NONE, "LogTokens");
        startSession(7);
    }

    void startSession(uint64_t id)
    {
        for (auto& scanner : scanners) {
            scanner->calls.clear();
            scanner->sessionInit(id);
        }
    }

    void event(std::optional<std::string> deviceType, bool messageId)
    {
        if (deviceType) {
            state->handleMeta(ScanningParserState::DEVICE_TYPE_KEY, Variant(*deviceType, ztText));
        }
        if (messageId) {
            state->handleMeta(ScanningParserState::MESSAGE_ID_KEY, Variant(std::string("m1"), ztText));
        }
    }

    /// Runs the post-session parse of every scanner over the text.
    void run()
    {
        packet = textPacket(text);
        for (auto& scanner : scanners) {
            scanner->parse(packet);
        }
    }

    /// The scanners that were handed ranges, in order.
    std::vector<std::string> scanned() const
    {
        std::vector<std::string> out;
        for (auto const& scanner : scanners) {
            if (!scanner->calls.empty()) {
                out.push_back(scanner->getName());
            }
        }
        return out;
    }

    TextRange part(std::size_t at, std::size_t n) const { return {text.data() + at, text.data() + at + n}; }

    std::string text = "user=bob from 10.1.2.3";
    PacketData packet;
    std::shared_ptr<ScanningParserState> state;
    RecordingCallbacks callbacks;
    std::vector<std::unique_ptr<RecordingScanner>> scanners;

private:
    void add(ScannerType type, char const* name)
    {
        scanners.push_back(std::make_unique<RecordingScanner>(state, type, name));
        scanners.back()->setMetaCallbacks(&callbacks);
        state->init(*scanners.back(), callbacks);
    }
};

using StateNames = std::vector<std::string>;
StateNames const EVERY = {"PARSERULESCAN", "IPSCAN", "URLSCAN", "LogTokens"};

TEST(ScanningParserStateTest, DecisionTable)
{
    struct Case {
        char const* deviceList;
        std::optional<std::string> deviceType;
        bool messageId;
        StateNames expected;
    };
    Case const cases[] = {
        {"*", "cisco", true, EVERY},
        {"*", std::nullopt, false, EVERY},
        {"unknown", "cisco", false, EVERY},
        {"unknown", "cisco", true, {}},
        // The entry without names left the map: a literal "unknown" device with a message is not scanned.
        {"unknown", "unknown", true, {}},
        {"unknown:IPSCAN", "cisco", false, {"IPSCAN"}},
        {"unknown:IPSCAN", std::nullopt, false, {"IPSCAN"}},
        {"unknown:IPSCAN", "cisco", true, {}},
        // A device listed alone: every scanner, "unknown" is not consulted.
        {"cisco,unknown:IPSCAN", "cisco", false, EVERY},
        {"cisco:URLSCAN", "CISCO", true, {"URLSCAN"}},
        {"cisco:URLSCAN", "juniper", false, {}},
        {"cisco:URLSCAN,*:LogTokens", "juniper", true, {"LogTokens"}},
        {"cisco:URLSCAN,*:LogTokens", "cisco", true, {"URLSCAN", "LogTokens"}},
        {"cisco:URLSCAN,unknown:IPSCAN,*:LogTokens", "cisco", false, {"IPSCAN", "URLSCAN", "LogTokens"}},
        // Names of no registered scanner select nothing.
        {"cisco:NOSUCHSCAN", "cisco", false, {}},
        {"", "cisco", false, {}},
        {NO_DEVICE_SET, "cisco", false, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "list '" << c.deviceList << "' device '" << c.deviceType.value_or("-")
                                        << "' message " << c.messageId);
        ScanChain chain(c.deviceList);
        chain.event(c.deviceType, c.messageId);
        chain.run();
        EXPECT_EQ(chain.scanned(), c.expected);
        for (auto const& scanner : chain.scanners) {
            for (auto const& call : scanner->calls) {
                EXPECT_EQ(call, (StateNames{chain.text}));
            }
        }
    }
}

TEST(ScanningParserStateTest, TheFirstDeviceTypeOfASessionHoldsAndANewSessionResetsIt)
{
    ScanChain chain("cisco:IPSCAN");
    chain.event("cisco", false);
    chain.event("juniper", false);
    EXPECT_EQ(chain.state->currentDeviceType().compare(Variant(std::string("cisco"), ztText)), 0);
    chain.run();
    EXPECT_EQ(chain.scanned(), (StateNames{"IPSCAN"}));

    chain.startSession(8);
    EXPECT_TRUE(chain.state->currentDeviceType().isUndefined());
    chain.event("juniper", false);
    chain.run();
    EXPECT_EQ(chain.scanned(), StateNames{});
}

TEST(ScanningParserStateTest, RequestedRanges)
{
    struct Case {
        char const* what;
        char const* deviceList;
        ScannerType requestType;
        bool emptyRequest;
        /// Per scanner in chain order: the calls it receives, each call's ranges joined by '|'.
        std::vector<StateNames> expected;
    };
    Case const cases[] = {
        {"under a selection, a scanner with requests does not scan the open text", "cisco:IPSCAN", ScannerType::IP,
         false, {{}, {"bob"}, {}, {}}},
        {"with every scanner selected, it scans both", "*", ScannerType::IP, false,
         {{"user=bob from 10.1.2.3"}, {"bob", "user=bob from 10.1.2.3"}, {"user=bob from 10.1.2.3"},
          {"user=bob from 10.1.2.3"}}},
        {"requests for every scanner skip the parse-rules scanner and the word parser", "", ScannerType::ALL,
         false, {{}, {"bob"}, {"bob"}, {}}},
        {"the parse-rules scanner takes its own", "", ScannerType::PARSE_RULES, false, {{"bob"}, {}, {}, {}}},
        {"an empty request scans the open text first", "", ScannerType::URL, true,
         {{}, {}, {"user=bob from 10.1.2.3", "bob|"}, {}}},
        {"without a device set requests are still scanned", NO_DEVICE_SET, ScannerType::IP, false,
         {{}, {"bob"}, {}, {}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        ScanChain chain(c.deviceList);
        chain.event("cisco", true);
        chain.state->requestPostSessionScan(c.requestType, chain.part(5, 3));
        if (c.emptyRequest) {
            chain.state->requestPostSessionScan(c.requestType, chain.part(0, 0));
        }
        chain.run();
        ASSERT_EQ(chain.scanners.size(), c.expected.size());
        for (std::size_t n = 0; n < c.expected.size(); ++n) {
            StateNames joined;
            for (auto const& call : chain.scanners[n]->calls) {
                std::string text;
                for (std::size_t i = 0; i < call.size(); ++i) {
                    text += (i != 0 ? "|" : "") + call[i];
                }
                joined.push_back(text);
            }
            EXPECT_EQ(joined, c.expected[n]) << chain.scanners[n]->getName();
        }
    }
}

TEST(ScanningParserStateTest, OpenRangesAroundParsedText)
{
    ScanChain chain("*");
    std::string const& text = chain.text; // "user=bob from 10.1.2.3"
    TextRange const payload(text.data(), text.data() + text.size());
    // Overlapping and nested parsed ranges leave one gap before them; the next starts at the
    // furthest end. A range reaching outside the payload is ignored, an empty one never recorded.
    EXPECT_TRUE(chain.state->consumeParsedRange(chain.part(5, 3)));
    EXPECT_FALSE(chain.state->consumeParsedRange(chain.part(5, 3)));
    EXPECT_TRUE(chain.state->consumeParsedRange(chain.part(0, 4)));
    EXPECT_TRUE(chain.state->consumeParsedRange(chain.part(1, 2)));
    EXPECT_TRUE(chain.state->consumeParsedRange(chain.part(3, 3)));
    EXPECT_TRUE(chain.state->consumeParsedRange(TextRange(text.data() + 14, text.data() + text.size() + 4)));
    EXPECT_FALSE(chain.state->consumeParsedRange(chain.part(9, 0)));
    StateNames open;
    for (auto const& range : chain.state->getOpenRanges(payload)) {
        open.emplace_back(range.begin(), range.end());
    }
    EXPECT_EQ(open, (StateNames{" from 10.1.2.3"}));
}

TEST(ScanningParserStateTest, WithoutDeduplicationParsedTextIsScannedAgain)
{
    ScanChain chain("*", false);
    EXPECT_FALSE(chain.state->consumeParsedRange(chain.part(0, 9)));
    chain.run();
    EXPECT_EQ(chain.scanners[1]->calls, (std::vector<StateNames>{{chain.text}}));
}

TEST(ScanningParserStateTest, MetaIsAddedOncePerPositionOrValueAcrossScanners)
{
    ScanChain chain("*");
    auto& ip = *chain.scanners[1];
    auto& url = *chain.scanners[2];
    ip.addDeduplicatedMeta(1, chain.part(14, 8));
    url.addDeduplicatedMeta(2, chain.part(14, 8));
    // Another position with the same text is new by position.
    chain.text += " 10.1.2.3";
    url.addDeduplicatedMeta(2, chain.part(23, 8));
    ip.addDeduplicatedMetaValue(3, chain.part(5, 3));
    url.addDeduplicatedMetaValue(4, chain.part(5, 3));
    EXPECT_EQ(chain.callbacks.added, (StateNames{"1=10.1.2.3", "2=10.1.2.3", "3=bob"}));

    chain.startSession(9);
    url.addDeduplicatedMetaValue(4, chain.part(5, 3));
    EXPECT_EQ(chain.callbacks.added.back(), "4=bob");
}

TEST(ScanningParserStateTest, InitSubscribesEveryScannerToDeviceTypeAndMessageId)
{
    ScanChain chain("*");
    EXPECT_EQ(chain.callbacks.subscribed.size(), 8u);
    EXPECT_EQ(chain.callbacks.subscribed[0], "device.type");
    EXPECT_EQ(chain.callbacks.subscribed[1], "msg.id");
}

} // namespace
} // namespace zt::test
