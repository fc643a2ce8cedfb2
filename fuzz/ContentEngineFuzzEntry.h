#pragma once

// Entry function of the fuzz target over event bytes as they reach the content engine: the first
// byte chooses a text event (lexical discovery, with and without a context hint), the start of a
// CEF event, or a protocol-buffer event (the bytes decoded as one); the rest is the event. The
// content is a small legacy tree written once to a scratch folder. Shared with the tests that
// replay its corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/ContentEngine.h"
#include "ZtLogParse/DeviceMapHelper.h"
#include "ZtLogParse/LogParseFactory.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/Selectors.h"
#include "ZtLogParse/VariableCallback.h"
#include "ZtProtoBuf/virello.pb.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace zt::fuzz {

namespace engine {

inline void writeFile(std::filesystem::path const& path, std::string const& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

inline std::string device(std::string const& name, std::string const& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DEVICEMESSAGES name=\"" + name +
           "\">\n<VERSION features=\"2.1\"/>\n" + body + "</DEVICEMESSAGES>\n";
}

// Syslog dialects sharing literals, one with a fixed and one with a captured message id.
inline std::string writeContent()
{
    auto const root = std::filesystem::temp_directory_path() / ("zt-enginefuzz-" + std::to_string(::getpid()));
    auto const etc = root / "lumivane" / "etc";
    writeFile(etc / "table-map.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mappings>\n"
              "<mapping lumivaneName=\"hostname\" ztName=\"alias.host\" format=\"Text\"/>\n"
              "<mapping lumivaneName=\"username\" ztName=\"username\" format=\"Text\"/>\n"
              "<mapping lumivaneName=\"saddr\" ztName=\"ip.src\" format=\"IPv4\"/>\n"
              "<mapping lumivaneName=\"sport\" ztName=\"ip.srcport\" format=\"UInt16\"/>\n</mappings>\n");
    writeFile(etc / "devices" / "default" / "v20_defaultmsg.xml",
              device("default", "<HEADER id1=\"0001\" id2=\"0001\" content=\"&lt;hmonth&gt; &lt;hday&gt; &lt;htime&gt; "
                                "&lt;hostname&gt; &lt;messageid&gt;: &lt;!payload&gt;\"/>\n"
                                "<MESSAGE id1=\"generic\" id2=\"generic\" content=\"&lt;msg&gt;\"/>\n"));
    writeFile(etc / "devices" / "sshserver" / "v20_sshservermsg.xml",
              device("sshserver",
                     "<HEADER id1=\"0001\" id2=\"0001\" messageid=\"STRCAT('sshd')\" content=\"&lt;hmonth&gt; "
                     "&lt;hday&gt; &lt;htime&gt; &lt;hostname&gt; sshd[&lt;pid&gt;]: &lt;!payload&gt;\"/>\n"
                     "<MESSAGE id1=\"accepted\" id2=\"sshd\" content=\"Accepted password for &lt;username&gt; from "
                     "&lt;saddr&gt; port &lt;sport&gt; ssh2\"/>\n"));
    writeFile(etc / "devices" / "app" / "v20_appmsg.xml",
              device("app", "<HEADER id1=\"0001\" id2=\"0001\" content=\"&lt;hostname&gt; &lt;messageid&gt;[&lt;pid&gt;]: "
                            "&lt;!payload&gt;\"/>\n"
                            "<MESSAGE id1=\"login\" id2=\"sshd\" content=\"user &lt;username&gt; from &lt;saddr&gt;\"/>\n"));
    return root.string();
}

// Values must lie inside the event (or be texts of their own); nothing else is checked here.
class Sink : public lumivane::ContextMetaCallbacks, public lumivane::VariableCallback {
public:
    void addDeviceMatchMeta(lumivane::MessageDefinition const*, lumivane::MessageDefinition const*) override {}
    void addDeviceOverrideMeta(std::string const&, std::string const&) override {}
    void addCefDeviceMatchMeta(std::string const&, std::string const&, std::string const*, bool) override {}
    void addMessageDefinitionMeta(lumivane::MessageDefinition const&) override {}
    void addFunctorErrorsMeta(lumivane::PatternState::FunctorErrors const&) override {}

    void operator()(lumivane::VariableType const&, lumivane::CharRange value, lumivane::CharRange) override
    {
        if (!value.empty() && (value.begin() < event.begin() || value.end() > event.end()))
            finding("a captured value lies outside the event");
    }
    void operator()(lumivane::VariableType const&, std::string const&) override {}
    void operator()(lumivane::VariableType const&, long) override {}
    void operator()(lumivane::VariableType const&, Variant const&, lumivane::CharRange) override {}
    void operator()(lumivane::ScannerType, lumivane::CharRange) override {}

    lumivane::CharRange event;
};

struct Fixture {
    Fixture()
        : factory(std::make_shared<lumivane::LogParseFactory>(writeContent(), "", lumivane::LogParseParams{})),
          engine(factory), selectors(std::make_shared<lumivane::Selectors>())
    {
        unsigned next = 0;
        engine.load([&next](char const*, ZtVariantFormat) { return ++next; });
        engine.setStaticMetaCallbacks(&sink);
        engine.setVariableCallbacks(&sink);
        engine.setSelectors(selectors);
        engine.start();
    }

    std::shared_ptr<lumivane::LogParseFactory> factory;
    lumivane::ContentEngine engine;
    std::shared_ptr<lumivane::Selectors> selectors;
    lumivane::DeviceMapHelper helper;
    Sink sink;
};

inline void feedTokens(lumivane::ContentEngine& engine, lumivane::CharRange data)
{
    auto const& tokens = engine.getHeaderTokens();
    char const* last = nullptr;
    for (char const* p = data.begin(); p != data.end(); ++p) {
        auto feed = [&](std::uint32_t id, lumivane::CharRange found) {
            if (last != nullptr && found.begin() != last)
                engine.processMatches();
            last = found.begin();
            engine.match(id, found);
        };
        if (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\v')
            feed(0, lumivane::CharRange(p, p + 1));
        for (std::uint32_t id = 1; id < tokens.size(); ++id) {
            auto const& token = tokens[id];
            if (!token.empty() && static_cast<std::size_t>(data.end() - p) >= token.size() &&
                std::memcmp(p, &*token.begin(), token.size()) == 0)
                feed(id, lumivane::CharRange(p, p + token.size()));
        }
    }
    engine.processLastMatch();
}

} // namespace engine

// Any event ends in a decision (a device, or "unknown") or in one of the system's exceptions.
inline void fuzzContentEngine(std::string const& bytes)
{
    static engine::Fixture fixture;
    auto& e = fixture.engine;
    auto const [selector, data] = select(bytes);
    std::string const event(data);
    lumivane::CharRange const range(event.data(), event.data() + event.size());
    fixture.sink.event = range;
    static std::string const hint = "sshserver";
    lumivane::EventSource const source{"IPv4", "10.0.0.1", ""};
    e.reset();
    try {
        switch (selector % 4) {
        case 0:
        case 1:
            e.setData(range, selector % 4 == 1 ? lumivane::Ranges::makeCharRange(hint) : lumivane::CharRange(),
                      lumivane::CharRange());
            e.processDeviceMappings(source, fixture.helper, false);
            if (!e.bypassLexHeaderParsing())
                engine::feedTokens(e, range);
            e.completeMatch(false, source, nullptr);
            break;
        case 2:
            e.setData(range, lumivane::CharRange(), lumivane::CharRange());
            if (e.processCefHeaderMatch().isCef())
                e.completeCef(source, false, nullptr);
            else
                e.completeMatch(false, source, nullptr);
            break;
        case 3: {
            com::ybn::kestrovane::tobren::virello::Event pb;
            if (!pb.ParseFromString(event))
                return;
            e.setData(lumivane::CharRange(), lumivane::CharRange(), lumivane::CharRange());
            if (e.processProtobufMatch(pb))
                e.completeProtoBuf(pb);
            else
                e.completeMatch(true, source, &pb);
            break;
        }
        }
    } catch (Exception const&) {
        return;
    }
    if (e.getDiscoveredType().empty() && selector % 4 != 3)
        finding("an event ended without a discovered type");
}

} // namespace zt::fuzz
