// The content engine over content written by the tests: token feed and separator runs, directed
// parsing by mappings and hints, the resolution's decision table (with message groups that accept
// or refuse as the case needs), completion's meta, content mappings, and the structured and CEF
// completions' refusals of events they cannot serve.

#include "ZtLogParse/ContentEngine.h"

#include "../../fuzz/ContentEngineFuzzEntry.h"

#include "ZtLogParse/CefLookup.h"
#include "ZtLogParse/DeviceMapHelper.h"
#include "ZtLogParse/LogParseFactory.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/ParseFile.h"
#include "ZtLogParse/Selectors.h"
#include "ZtLogParse/VariableCallback.h"

#include "ZtCore/Exception.h"
#include "ZtProtoBuf/virello.pb.h"
#include "ZtUtils/Values/Variant.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include "support/EngineContent.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>


namespace zt::lumivane {
namespace {

using test::EngineContent;
using test::header;
using test::message;
namespace pb = com::ybn::kestrovane::tobren;

// What the engine reported, one line per call.
class EngineRecorder : public ContextMetaCallbacks, public VariableCallback {
public:
    void addDeviceMatchMeta(MessageDefinition const* m, MessageDefinition const* d) override
    {
        calls.push_back("match " + name(m) + " " + name(d));
    }
    void addDeviceOverrideMeta(std::string const& type, std::string const& deviceClass) override
    {
        calls.push_back("override " + type + " '" + deviceClass + "'");
    }
    void addCefDeviceMatchMeta(std::string const& type, std::string const& id, std::string const* group,
                               bool noMessage) override
    {
        calls.push_back("cef " + type + " " + id + " " + (group ? *group : "-") + (noMessage ? " nomsg" : ""));
    }
    void addMessageDefinitionMeta(MessageDefinition const& m) override { calls.push_back("message " + m.id()); }
    void addFunctorErrorsMeta(PatternState::FunctorErrors const& errors) override
    {
        calls.push_back("errors " + errors.failed);
    }

    // Trimmed, as the meta scrubber does.
    void operator()(VariableType const& v, CharRange value, CharRange) override
    {
        auto const text = Ranges::trim(value);
        values[v.name] = std::string(text.begin(), text.end());
    }
    void operator()(VariableType const& v, std::string const& value) override { values[v.name] = value; }
    void operator()(VariableType const& v, long value) override { values[v.name] = std::to_string(value); }
    void operator()(VariableType const& v, Variant const& value, CharRange) override
    {
        std::string text;
        Variant::getValueText(value.format(), value.size(), value.getZtValue(), text);
        values[v.name] = text;
    }
    void operator()(ScannerType, CharRange) override {}

    static std::string name(MessageDefinition const* d)
    {
        return d == nullptr ? "null" : (d->file() ? d->file()->type() + "/" : std::string()) + d->id();
    }

    std::vector<std::string> calls;
    std::map<std::string, std::string> values;
};

// The devices most cases use: one whose header fixes its message id ("hard"), one whose header
// captures it ("capt"); both headers match "<host> evt: ...".
void addPair(EngineContent const& content, std::string const& hardExtra = "")
{
    content.addDevice("hard", header("<hostname> evt: <!payload>", "STRCAT('h')", hardExtra) +
                                  message("hmsg", "h", "payload <username>"));
    content.addDevice("capt", header("<hostname> <messageid>: <!payload>") + message("cmsg", "evt", "payload <username>"));
    content.addIni("capt", "DeviceGroup=Captured\n");
}

struct Engine {
    explicit Engine(EngineContent const& content, std::uint32_t shortcut = 65535, std::uint32_t mappingMinutes = 0)
        : Engine([&] {
              LogParseParams params;
              params.headerPrioritizeThreshold = shortcut;
              params.dynamicMappingMinutes = mappingMinutes;
              return std::make_shared<LogParseFactory>(content.root().string(), "", params);
          }())
    {
    }
    explicit Engine(std::shared_ptr<LogParseFactory> shared) : factory(std::move(shared))
    {
        engine = std::make_unique<ContentEngine>(factory);
        engine->load([this](char const* name, ZtVariantFormat format) { return registrations(name, format); });
        engine->setStaticMetaCallbacks(&recorder);
        engine->setVariableCallbacks(&recorder);
        engine->start();
    }

    // Feeds the event's literals as the token scanner would: a batch per scan position.
    MatchResult parse(std::string const& text, EventSource const& source = {}, std::string const& context = "")
    {
        event = text;
        contextText = context;
        recorder.calls.clear();
        recorder.values.clear();
        engine->reset();
        CharRange const data(event.data(), event.data() + event.size());
        engine->setData(data, Ranges::makeCharRange(contextText), CharRange());
        engine->processDeviceMappings(source, helper, false);
        if (!engine->bypassLexHeaderParsing())
            fuzz::engine::feedTokens(*engine, data);
        return engine->completeMatch(false, source, nullptr);
    }

    std::size_t fileIndex(std::string const& device) const
    {
        std::size_t g = 0;
        factory->getHeaderGroup()->getGroupId(Ranges::makeCharRange(device), g);
        return g;
    }
    MessageDefinition const* definition(std::string const& device, std::string const& id) const
    {
        for (auto const* file : factory->getDefinitions({})->available())
            if (file->type() == device)
                for (auto const* m : file->messages())
                    if (m->id() == id)
                        return m;
        return nullptr;
    }

    test::Registrations registrations;
    std::shared_ptr<LogParseFactory> factory;
    std::unique_ptr<ContentEngine> engine;
    EngineRecorder recorder;
    DeviceMapHelper helper;
    std::string event;
    std::string contextText;
};

// A message group that accepts or refuses every message part, recording its one message.
class FixedGroup : public Group {
public:
    FixedGroup(MessageDefinition const* definition, bool accept) : _definition(definition), _accept(accept) {}
    std::size_t size() const override { return 1; }
    MatchResults* match(CharRange const& data, MatchResults& results) override
    {
        if (!_accept)
            return nullptr;
        results.setManualMessageMatch(_definition, data);
        return &results;
    }

private:
    MessageDefinition const* _definition;
    bool _accept;
};

void setGroup(Engine& e, std::string const& device, std::string const& messageId, std::string const& message, bool accept)
{
    auto& map = e.engine->messageGroups().at(e.fileIndex(device));
    auto const found = map.find(Ranges::makeCharRange(messageId));
    ASSERT_NE(found, map.end()) << device << " " << messageId;
    found->second = std::make_shared<FixedGroup>(e.definition(device, message), accept);
}

std::vector<std::string> const& calls(Engine const& e)
{
    return e.recorder.calls;
}

TEST(ContentEngineTest, UnknownTextReportsNoDevice)
{
    EngineContent content;
    addPair(content);
    zt::test::LogCapture log;
    Engine e(content);
    auto const result = e.parse("nothing to see here");
    EXPECT_EQ(calls(e), std::vector<std::string>{"match null null"});
    EXPECT_EQ(e.engine->getDiscoveredType(), "unknown");
    EXPECT_EQ(result.score, 0.0);
    EXPECT_TRUE(log.contains("LogParse", "Log starting 'nothing to see here' Matched NO headers."));
}

TEST(ContentEngineTest, HeaderAndMessageValuesReachTheReceiver)
{
    EngineContent content;
    content.addDevice("sshd", header("<hmonth> <hday> <htime> <hostname> sshd[<pid>]: <!payload>", "STRCAT('sshd')") +
                                  message("accepted", "sshd",
                                          "Accepted password for <username> from <saddr> port <sport> ssh2") +
                                  message("failed", "sshd", "Failed password for <username> from <saddr> port <sport> ssh2"));
    zt::test::LogCapture log;
    Engine e(content);
    struct Case {
        char const* text;
        std::vector<std::string> calls;
        std::map<std::string, std::string> values;
    } const cases[] = {
        {"Dec 17 10:00:00 gw sshd[812]: Accepted password for root from 10.0.0.1 port 2222 ssh2",
         {"match sshd/accepted sshd/0001", "message accepted"},
         {{"hostname", "gw"}, {"username", "root"}, {"saddr", "10.0.0.1"}, {"sport", "2222"}}},
        {"Dec 17 10:00:01 gw sshd[812]: Failed password for bob from 10.0.0.2 port 22 ssh2",
         {"match sshd/failed sshd/0001", "message failed"},
         {{"hostname", "gw"}, {"username", "bob"}, {"saddr", "10.0.0.2"}, {"sport", "22"}}},
        // The header alone decides the device of a message the content does not know.
        {"Dec 17 10:00:02 gw sshd[812]: Connection closed", {"match null sshd/0001"}, {{"hostname", "gw"}}},
    };
    for (auto const& c : cases) {
        e.parse(c.text);
        EXPECT_EQ(calls(e), c.calls) << c.text;
        for (auto const& [name, value] : c.values)
            EXPECT_EQ(e.recorder.values[name], value) << c.text << " " << name;
        EXPECT_EQ(e.engine->getDiscoveredType(), "sshd") << c.text;
    }
    EXPECT_TRUE(log.contains("LogParse", "matched headers: device 'sshd' header '0001'. Final header match: ' "
                                         "Device: 'sshd' ID: '0001'.  Final message match: Device: 'sshd' ID: "
                                         "'accepted'."));
    EXPECT_TRUE(log.contains("LogParse", "No final message match."));
}

TEST(ContentEngineTest, EnginesOfOneFactoryDecideAlikeOnEveryThread)
{
    EngineContent content;
    content.addDevice("sshd", header("<hmonth> <hday> <htime> <hostname> sshd[<pid>]: <!payload>", "STRCAT('sshd')") +
                                  message("accepted", "sshd", "Accepted password for <username> from <saddr> port <sport> ssh2"));
    addPair(content);
    std::vector<std::string> const events = {
        "Dec 17 10:00:00 gw sshd[812]: Accepted password for root from 10.0.0.1 port 2222 ssh2",
        "host1 evt: payload alice", "nothing at all", "Dec 17 10:00:02 gw sshd[1]: closed", ""};
    auto run = [&events](std::shared_ptr<LogParseFactory> const& factory) {
        Engine e(factory);
        std::vector<std::string> seen;
        for (int round = 0; round < 50; ++round)
            for (auto const& event : events) {
                e.parse(event);
                std::string line = e.engine->getDiscoveredType();
                for (auto const& call : calls(e))
                    line += "|" + call;
                for (auto const& [name, value] : e.recorder.values)
                    line += "|" + name + "=" + value;
                seen.push_back(line);
            }
        return seen;
    };
    auto const factory = std::make_shared<LogParseFactory>(content.root().string(), "", LogParseParams{});
    std::vector<std::vector<std::string>> results(6);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&result, &run, &factory] { result = run(factory); });
    for (auto& thread : threads)
        thread.join();
    auto const alone = run(std::make_shared<LogParseFactory>(content.root().string(), "", LogParseParams{}));
    for (auto const& result : results)
        EXPECT_EQ(result, alone);
}

TEST(ContentEngineTest, AdjacentBlanksReachTheHeadersAsOneSeparator)
{
    EngineContent content;
    content.addDevice("solo", header("<hostname> solo: <!payload>", "STRCAT('s')") + message("smsg", "s", "x"));
    Engine e(content);
    // The header is "<hostname> solo: ": a run of blanks handed over as two separators would end
    // the host name at the first blank and leave the second one unmatched.
    for (std::string const text : {"host1 solo: x", "host1   solo: x", "host1 \r\n solo: x"}) {
        e.parse(text);
        EXPECT_EQ(e.engine->getDiscoveredType(), "solo") << text;
        EXPECT_EQ(e.recorder.values["hostname"], "host1") << text;
    }
}

TEST(ContentEngineTest, TrailingBlanksAreHandedOverAtCompletion)
{
    EngineContent content;
    content.addDevice("solo", header("<hostname> solo: <!payload>", "STRCAT('s')") + message("smsg", "s", "x"));
    Engine e(content);
    e.parse("host1 solo:   ");
    EXPECT_EQ(e.engine->getDiscoveredType(), "solo");
}

// The resolution's table: a header with a fixed message id that comes first, and a header that
// captured its id, whose groups accept or refuse.
TEST(ContentEngineTest, HardcodedIdsDeferUnlessContentOrPriorityDecide)
{
    struct Case {
        char const* name;
        std::string hardExtra;
        std::uint32_t shortcut;
        bool hardAccepts;
        bool captAccepts;
        char const* finalMessage;
    } const cases[] = {
        {"captured id wins a deferral", "", 65535, true, true, "message cmsg"},
        {"deferred match restored", "", 65535, true, false, "message hmsg"},
        {"content allows the fixed id", "prioritize=\"true\"", 65535, true, true, "message hmsg"},
        {"priority above the shortcut", "", 0, true, true, "message hmsg"},
        {"content forbids despite priority", "prioritize=\"false\"", 0, true, true, "message cmsg"},
        {"fixed id refused", "", 65535, false, true, "message cmsg"},
    };
    for (auto const& c : cases) {
        EngineContent content;
        addPair(content, c.hardExtra);
        Engine e(content, c.shortcut);
        setGroup(e, "hard", "h", "hmsg", c.hardAccepts);
        setGroup(e, "capt", "evt", "cmsg", c.captAccepts);
        e.parse("host1 evt: payload alice");
        ASSERT_EQ(e.engine->getHeaderGroup().matches().size(), 2u) << c.name;
        auto const& recorded = calls(e);
        EXPECT_NE(std::find(recorded.begin(), recorded.end(), c.finalMessage), recorded.end()) << c.name;
        EXPECT_EQ(e.recorder.values["hostname"], "host1") << c.name;
    }
}

TEST(ContentEngineTest, WhileAFixedIdIsHeldOtherFixedIdsAreSkipped)
{
    EngineContent content;
    content.addDevice("hard", header("<hostname> evt: <!payload>", "STRCAT('h')") + message("hmsg", "h", "x"));
    content.addDevice("hard2", header("<hostname> evt: <!payload>", "STRCAT('h')") + message("h2msg", "h", "x"));
    zt::test::LogCapture log;
    Engine e(content);
    setGroup(e, "hard", "h", "hmsg", true);
    setGroup(e, "hard2", "h", "h2msg", true);
    e.parse("host1 evt: payload");
    EXPECT_TRUE(log.contains("LogParse-Trace", "Hardcoded ID, IGNORE"));
    EXPECT_EQ(calls(e).at(1), "message hmsg");
}

TEST(ContentEngineTest, HeadersWithoutAMessageDecideOnlyForASingleDevice)
{
    struct Case {
        bool second;
        char const* first;
    } const cases[] = {{false, "match null hard/0001"}, {true, "match null null"}};
    for (auto const& c : cases) {
        EngineContent content;
        content.addDevice("hard", header("<hostname> evt: <!payload>", "STRCAT('h')") + message("hmsg", "h", "x"));
        if (c.second)
            content.addDevice("other", header("<hostname> evt: <!payload>", "STRCAT('o')") + message("o", "o", "x"));
        Engine e(content);
        setGroup(e, "hard", "h", "hmsg", false);
        if (c.second)
            setGroup(e, "other", "o", "o", false);
        e.parse("host1 evt: payload");
        EXPECT_EQ(calls(e).at(0), c.first) << c.second;
    }
}

TEST(ContentEngineTest, MappingsAndHintsDecideTheDevice)
{
    struct Case {
        char const* name;
        std::vector<std::string> devices; // the source's static mapping
        bool soft;
        std::string context;
        char const* first;
        DeviceMappingType mapping;
        bool bypassed;
    } const cases[] = {
        {"no mapping", {}, false, "", "match null hard/0001", MAPPING_NONE, false},
        {"hard mapping to a device whose headers fail", {"capt2"}, false, "", "override capt2 'Captured'", MAPPING_HARD,
         true},
        {"soft mapping to another device", {"capt2"}, true, "", "override capt2 'Captured'", MAPPING_SOFT, false},
        {"soft mapping to the matching device", {"hard"}, true, "", "match null hard/0001", MAPPING_SOFT, false},
        {"context hint", {}, false, "capt2", "override capt2 'Captured'", MAPPING_NONE, true},
    };
    EngineContent content;
    content.addDevice("hard", header("<hostname> evt: <!payload>", "STRCAT('h')") + message("hmsg", "h", "x"));
    content.addDevice("capt2", header("<hostname> other: <!payload>", "STRCAT('c')") + message("cmsg", "c", "x"));
    content.addIni("capt2", "DeviceGroup=Captured\n");
    Engine e(content);
    setGroup(e, "hard", "h", "hmsg", false);
    for (auto const& c : cases) {
        auto selectors = std::make_shared<Selectors>();
        if (!c.devices.empty())
            selectors->updateDeviceEntries({{selectorKeyFromText("10.0.0.1"), {{"", c.devices}}}}, c.soft);
        e.engine->setSelectors(selectors);
        e.parse("host1 evt: payload", EventSource{"IPv4", "10.0.0.1", ""}, c.context);
        EXPECT_EQ(calls(e).at(0), c.first) << c.name;
        EXPECT_EQ(e.engine->getConfidenceScore().mappingType(), c.mapping) << c.name;
        EXPECT_EQ(e.engine->bypassLexHeaderParsing(), c.bypassed) << c.name;
    }
}

TEST(ContentEngineTest, ContentMappedMatchesAreHandedBackForTheSource)
{
    EngineContent content;
    content.addDevice("hard", header("<hostname> evt: <!payload>", "STRCAT('h')", "discoverable=\"map\"") +
                                  message("hmsg", "h", "x"));
    EventSource const source{"IPv4", "10.0.0.2", ""};
    struct Case {
        std::uint32_t minutes;
        bool recordFirst;
        char const* device;
        bool alreadyMapped;
    } const cases[] = {{0, false, "", false}, {5, false, "hard", false}, {5, true, "hard", true}};
    for (auto const& c : cases) {
        Engine e(content, 65535, c.minutes);
        setGroup(e, "hard", "h", "hmsg", true);
        if (c.recordFirst)
            e.helper.recordMapping(source, "hard", false, false);
        auto const result = e.parse("host1 evt: payload", source);
        EXPECT_EQ(result.contentMapping.deviceType, c.device) << c.minutes << c.recordFirst;
        EXPECT_EQ(result.contentMapping.alreadyMapped, c.alreadyMapped) << c.minutes << c.recordFirst;
        EXPECT_EQ(result.contentMapping.dynamicDelta, c.recordFirst) << c.minutes << c.recordFirst;
    }
}

pb::structs::Variant* addEntry(pb::structs::Dictionary& dictionary, std::string const& key)
{
    auto* entry = dictionary.add_entry();
    entry->set_key(key);
    return entry->mutable_value();
}

void addText(pb::structs::Dictionary& dictionary, std::string const& key, std::string const& text)
{
    auto* value = addEntry(dictionary, key);
    value->set_format(pb::structs::Variant::Text);
    value->set_sval(text);
}

TEST(ContentEngineTest, StructuredEventsWithoutAMessageIdAreRefused)
{
    EngineContent content;
    addPair(content);
    Engine e(content);
    e.engine->setSelectors(std::make_shared<Selectors>());
    pb::virello::Event event;
    addText(*event.mutable_content_meta(), "username", "alice");
    e.engine->reset();
    try {
        e.engine->completeProtoBuf(event);
        FAIL() << "no error";
    } catch (Exception const& error) {
        EXPECT_EQ(error.message(), "Error processing protobuf message because unresolved message id");
        EXPECT_EQ(error.module(), "LogParse");
    }
    EXPECT_TRUE(e.recorder.calls.empty()) << "refused before any meta";
    EXPECT_TRUE(e.recorder.values.empty()) << "refused before any meta";

    // An id the content does not define: no device, the dictionaries still become meta.
    addText(*event.mutable_collection_meta(), "lc.msgtype", "1");
    addText(*event.mutable_collection_meta(), "lc.lpid", "nosuch");
    e.engine->completeProtoBuf(event);
    EXPECT_EQ(calls(e), std::vector<std::string>{"match null null"});
    EXPECT_EQ(e.recorder.values["username"], "alice");
}

TEST(ContentEngineTest, AStructuredEventWhoseNameMatchesNoDeviceEndsUnknown)
{
    EngineContent content;
    addPair(content);
    Engine e(content);
    e.engine->setSelectors(std::make_shared<Selectors>());
    pb::virello::Event event;
    addText(*event.mutable_collection_meta(), "lc.msgtype", "1");
    addText(*event.mutable_collection_meta(), "lc.lpid", "nodevice,other");
    e.engine->reset();
    e.engine->setData(CharRange(), CharRange(), CharRange());
    EXPECT_TRUE(e.engine->processProtobufMatch(event));
    EXPECT_EQ(e.engine->deviceType(), "");
    e.engine->completeMatch(true, EventSource{}, &event);
    EXPECT_EQ(e.engine->getDiscoveredType(), "unknown");
}

TEST(ContentEngineTest, DictionaryEntriesNamingVariablesBecomeMeta)
{
    EngineContent content;
    addPair(content);
    Engine e(content);
    pb::virello::Event event;
    addText(*event.mutable_collection_meta(), "hostname", "collector-7");
    auto* port = addEntry(*event.mutable_content_meta(), "sport");
    port->set_format(pb::structs::Variant::UInt16);
    port->set_uint32(8443);
    auto* address = addEntry(*event.mutable_content_meta(), "saddr");
    address->set_format(pb::structs::Variant::IPv4);
    address->set_uint32(0x0a000001);
    addText(*event.mutable_content_meta(), "no such variable", "dropped");
    e.engine->createProtobufMetas(event, nullptr, true);
    EXPECT_EQ(e.recorder.values, (std::map<std::string, std::string>{
                                     {"hostname", "collector-7"}, {"sport", "8443"}, {"saddr", "10.0.0.1"}}));
}

TEST(ContentEngineTest, ACefCompletionWithoutItsHeaderIsAnEventError)
{
    EngineContent content;
    content.addDevice("hard", header("<hostname> evt: <!payload>", "STRCAT('h')") + message("hmsg", "h", "x"));
    Engine e(content);
    std::string const text = "CEF:0|vendor|product|1|100|name|5|act=blocked";
    e.engine->reset();
    e.engine->setData(Ranges::makeCharRange(text), CharRange(), CharRange());
    EXPECT_FALSE(e.engine->processCefHeaderMatch().matched()) << "the content has no CEF definition";
    try {
        e.engine->completeCef(EventSource{}, false, nullptr);
        FAIL() << "no error";
    } catch (Exception const& error) {
        EXPECT_EQ(error.module(), "LogParse");
    }
    // The engine goes on with the next event.
    e.parse("host1 evt: payload");
    EXPECT_EQ(e.engine->getDiscoveredType(), "hard");
}

// CEF content as the content loader reads it from the "cef" device directory.
void addCefContent(EngineContent const& content)
{
    std::filesystem::create_directories(content.devices() / "cef");
    std::ofstream(content.devices() / "cef" / "cef.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DEVICEMESSAGES>"
           "<Vendor2Device vendor=\"Acme\" product=\"FW\" device=\"acmefw\" group=\"Firewall\"/>"
           "<ExtensionKey cefName=\"act\" metaName=\"action\"/>"
           "<ExtensionKey cefName=\"suser\" metaName=\"username\"/>"
           "<ExtensionKey cefName=\"cs1\" metaName=\"url\">"
           "<device2meta device=\"acmefw\" label=\"Source\" metaName=\"saddr\"/></ExtensionKey>"
           "<HEADER id1=\"h1\" id2=\"h1\" messageid=\"VENDORMAP(vendor,product)\" "
           "content=\"CEF:0|&lt;vendor&gt;|&lt;product&gt;|&lt;version&gt;|&lt;sigid&gt;|&lt;name&gt;|"
           "&lt;severity&gt;|&lt;!payload&gt;\"/>"
           "<MESSAGE id1=\"acmefw\" id2=\"acmefw\" content=\"&lt;msg&gt;\"/>"
           "</DEVICEMESSAGES>";
}

TEST(ContentEngineTest, CefEventsTakeTheirMessageFromTheHeaderAndTheirValuesFromTheExtension)
{
    EngineContent content;
    addCefContent(content);
    content.addDevice("hard", header("<hostname> evt: <!payload>", "STRCAT('h')") + message("hmsg", "h", "x"));
    zt::test::LogCapture log;
    Engine e(content);
    // An earlier event's chosen message must not carry over into the CEF event.
    setGroup(e, "hard", "h", "hmsg", true);
    e.parse("host1 evt: payload");
    ASSERT_EQ(calls(e).at(1), "message hmsg");
    std::string const text = "CEF:0|Acme|FW|1.0|100|Blocked|5|act=blocked suser=bob cs1Label=Source "
                             "cs1=10.0.0.9 unknownKey=x";
    e.recorder.calls.clear();
    e.recorder.values.clear();
    e.engine->reset();
    e.engine->setData(Ranges::makeCharRange(text), CharRange(), CharRange());
    auto const start = e.engine->processCefHeaderMatch();
    ASSERT_TRUE(start.isCef()) << [&log] {
        std::string lines;
        for (auto const& entry : log.entries())
            if (entry.module.rfind("LogParse", 0) == 0)
                lines += entry.module + ": " + entry.text.substr(0, 400) + "\n";
        return lines;
    }();
    ASSERT_TRUE(e.engine->bypassLexHeaderParsing());
    e.engine->completeCef(EventSource{}, false, nullptr);
    EXPECT_EQ(calls(e), (std::vector<std::string>{"cef acmefw h1 Firewall", "message acmefw"}));
    EXPECT_EQ(e.recorder.values["action"], "blocked");
    EXPECT_EQ(e.recorder.values["username"], "bob");
    EXPECT_EQ(e.recorder.values["saddr"], "10.0.0.9") << "the label chooses the variable";
    EXPECT_EQ(e.engine->getDiscoveredType(), "acmefw");
    EXPECT_TRUE(log.contains("LogParse", "Message cef undefined variable 'unknownKey'"));
    EXPECT_FALSE(log.contains("LogParse", "undefined variable 'cs1Label'"));
}

// The extension of one CEF event: how it is cut into fields, unescaped and given to variables.
TEST(ContentEngineTest, CefExtensionTable)
{
    using Values = std::map<std::string, std::string>;
    struct Case {
        char const* name;
        char const* extension;
        Values values; // every variable value the event gives
    };
    std::vector<Case> const cases = {
        {"plain pairs", "act=blocked suser=bob", {{"action", "blocked"}, {"username", "bob"}}},
        {"a value runs to the next key", "act=drop it now suser=bob",
         {{"action", "drop it now"}, {"username", "bob"}}},
        {"escapes", "act=a\\=b\\\\c suser=x\\ny", {{"action", "a=b\\c"}, {"username", "x y"}}},
        {"an escaped equals sign is no key", "act=k\\=v more", {{"action", "k=v more"}}},
        {"an empty value is skipped", "act= suser=bob", {{"username", "bob"}}},
        {"text before the first key", "noise act=x", {{"action", "x"}}},
        {"the device's label chooses the variable", "cs1Label=Source cs1=10.0.0.9", {{"saddr", "10.0.0.9"}}},
        {"the label may follow its field", "cs1=10.0.0.9 cs1Label=Source", {{"saddr", "10.0.0.9"}}},
        {"another label falls back to the key's own variable", "cs1Label=Other cs1=http://x/",
         {{"url", "http://x/"}}},
        {"unknown keys give nothing", "nosuch=1 other=2", {}},
        {"no extension", "", {}},
    };
    EngineContent content;
    addCefContent(content);
    Engine e(content);
    for (Case const& c : cases) {
        std::string const text = std::string("CEF:0|Acme|FW|1.0|100|Blocked|5|") + c.extension;
        e.recorder.calls.clear();
        e.recorder.values.clear();
        e.engine->reset();
        e.engine->setData(Ranges::makeCharRange(text), CharRange(), CharRange());
        ASSERT_TRUE(e.engine->processCefHeaderMatch().isCef()) << c.name;
        e.engine->completeCef(EventSource{}, false, nullptr);
        Values given;
        for (auto const& [name, value] : e.recorder.values)
            if (name == "action" || name == "username" || name == "saddr" || name == "url" || name == "msg")
                given[name] = value;
        EXPECT_EQ(given, c.values) << c.name;
    }
}

TEST(CefLookupTest, ExtensionKeysFallBackToAnyLabelThenAnyDevice)
{
    XmlDocument doc;
    doc.load(std::string("<DEVICEMESSAGES>"
             "<Vendor2Device vendor='Acme' product='Wall' device='acmewall' group='Firewall'/>"
             "<Vendor2Device vendor='acme' product='wall' device='acmewall2'/>"
             "<Vendor2Device vendor='Acme' device='nodevice'/>"
             "<ExtensionKey cefName='act' metaName='action'/>"
             "<ExtensionKey cefName='cs1' metaName='username'>"
             "<device2meta device='acmewall' metaName='url'/>"
             "<device2meta device='acmewall' label='Source' metaName='saddr'/>"
             "</ExtensionKey>"
             "<ExtensionKey metaName='orphan'/>"
             "</DEVICEMESSAGES>"));
    CefLookup lookup;
    std::vector<std::string> names;
    zt::test::LogCapture log;
    lookup.loadLookup(doc.getDocumentElement(), nullptr, [&names](std::string const& name) { names.push_back(name); });
    EXPECT_EQ(names, (std::vector<std::string>{"action", "username", "url", "saddr"}));
    EXPECT_EQ(lookup.deviceMappings().size(), 1u) << "vendor and product compared without case";
    EXPECT_EQ(lookup.deviceMappings().begin()->second.first, "acmewall2");
    ASSERT_NE(lookup.findDeviceGroup("acmewall"), nullptr);
    EXPECT_EQ(*lookup.findDeviceGroup("acmewall"), "Firewall");
    EXPECT_EQ(lookup.findDeviceGroup("acmewall2"), nullptr);
    EXPECT_TRUE(log.contains("LogParse", "CEF extension key missing required attribute cefName"));

    struct Case {
        std::string key, device, label;
        char const* variable;
    } const cases[] = {
        {"cs1", "acmewall", "Source", "saddr"}, {"cs1", "acmewall", "Other", "url"}, {"cs1", "acmewall", "", "url"},
        {"cs1", "elsewhere", "Source", "username"}, {"act", "acmewall", "", "action"}, {"nokey", "", "", nullptr},
    };
    for (auto const& c : cases) {
        auto const* found = lookup.findExtVar(c.key, c.device, c.label);
        if (c.variable == nullptr)
            EXPECT_EQ(found, nullptr) << c.key;
        else
            EXPECT_EQ(found ? found->name : "(none)", c.variable) << c.key << "/" << c.device << "/" << c.label;
    }
}

} // namespace
} // namespace zt::lumivane
