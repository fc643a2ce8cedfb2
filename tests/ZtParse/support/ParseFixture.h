#pragma once

// A parser manager over a language of its own and a small meta page pool, with fake parsers whose
// behaviour a test gives as functions.

#include "ZtCore/Log.h"
#include "ZtCore/LogEntry.h"
#include "ZtCore/LogSink.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtParse/Parser.h"
#include "ZtParse/ParserManager.h"
#include "ZtParse/ParserManagerFactories.h"
#include "ZtParse/TokenParser.h"
#include "ZtUtils/Threads/MemPageCollection.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zt::test {

inline std::shared_ptr<ParserManagerFactories> makeFactories(uint64_t users = 1)
{
    return std::make_shared<ParserManagerFactories>(StringParams(), "/nonexistent", lumivane::LogParseParams(),
                                                    nullptr, users);
}

/// Keeps the entries of one module written while it lives.
class CapturedLog : public LogSink {
public:
    explicit CapturedLog(std::string module) : _module(std::move(module))
    {
        _mask = Log::get()->getLoggingFlags();
        Log::get()->setLoggingFlags(0xFF);
    }
    ~CapturedLog() override { Log::get()->setLoggingFlags(_mask); }
    char const* getClassName() const override { return "CapturedLog"; }
    void writeEntry(LogEntry const& entry) override
    {
        if (entry.getModule() == _module) {
            std::lock_guard lock(_lock);
            _texts.push_back(entry.getMessage());
        }
    }
    std::vector<std::string> texts() const
    {
        std::lock_guard lock(_lock);
        return _texts;
    }
    bool has(std::string const& text) const
    {
        auto const all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }

private:
    std::string _module;
    int _mask = 0;
    mutable std::mutex _lock;
    std::vector<std::string> _texts;
};

/// Installs a captured log for the scope.
struct LogCapture {
    explicit LogCapture(std::string const& module = "Parse") : sink(std::make_shared<CapturedLog>(module))
    {
        Log::get()->addSink(sink);
    }
    ~LogCapture() { Log::get()->removeSink("CapturedLog"); }
    std::shared_ptr<CapturedLog> sink;
};

struct FakeHooks {
    std::function<void(ParserManager&, Parser&)> init = {};
    std::function<void(ParserManager&, SessionData const&)> parse = {};
    std::function<void(ParserManager&, Meta*, PacketData const*)> found = {};
    std::function<void()> stop = {};
    std::set<std::string> dependencies = {};
};

template <class Base>
class FakeParser : public Base {
public:
    FakeParser(std::string name, FakeHooks hooks) : _name(std::move(name)), _hooks(std::move(hooks)) {}
    std::string getName() const override { return _name; }
    std::string getDescription() override { return "fake " + _name; }
    std::set<std::string> getParserDependencies() const override { return _hooks.dependencies; }
    void foundMeta(Meta* meta, PacketData const* packet) override
    {
        if (_hooks.found) {
            _hooks.found(*this->manager(), meta, packet);
        }
    }
    void doStop() override
    {
        if (_hooks.stop) {
            _hooks.stop();
        }
    }

protected:
    std::string _name;
    FakeHooks _hooks;
};

class FakePre : public FakeParser<PreSessionParser> {
public:
    using FakeParser::FakeParser;
    void init(ParserManager* manager) override
    {
        PreSessionParser::init(manager);
        if (_hooks.init) {
            _hooks.init(*manager, *this);
        }
    }
    void parse(SessionData const& session) override
    {
        if (_hooks.parse) {
            _hooks.parse(*_manager, session);
        }
    }
};

class FakePost : public FakeParser<PostSessionParser> {
public:
    using FakeParser::FakeParser;
    void doInit(ParserManager* manager) override
    {
        if (_hooks.init) {
            _hooks.init(*manager, *this);
        }
    }
    void parse(SessionData const& session) override
    {
        if (_hooks.parse) {
            _hooks.parse(*_manager, session);
        }
    }
};

class FakeToken : public FakeParser<TokenParser> {
public:
    FakeToken(std::string name, FakeHooks hooks, uint32_t callbacks = 0, std::vector<uint32_t> ports = {},
              uint16_t appType = 0)
        : FakeParser(std::move(name), std::move(hooks)), _callbacks(callbacks), _ports(std::move(ports)),
          _appType(appType)
    {
    }
    void init(ParserManager* manager) override
    {
        TokenParser::init(manager);
        if (_hooks.init) {
            _hooks.init(*manager, *this);
        }
    }
    uint32_t getCallBacks() override { return _callbacks; }
    uint16_t getAppType() override { return _appType; }
    uint32_t getPort(uint32_t index) override { return index < _ports.size() ? _ports[index] : 0; }
    void foundToken(ScanToken const&) override {}
    void foundBegin(SessionData* session, StreamData* stream) override
    {
        TokenParser::foundBegin(session, stream);
        ++begins;
    }
    void foundEnd() override
    {
        TokenParser::foundEnd();
        ++ends;
    }
    void foundPort(uint16_t port) override
    {
        ports.push_back(port);
        if (_hooks.parse) {
            _hooks.parse(*_manager, *_session);
        }
    }

    int begins = 0;
    int ends = 0;
    std::vector<uint16_t> ports;

private:
    uint32_t _callbacks;
    std::vector<uint32_t> _ports;
    uint16_t _appType;
};

/// Pages for one session's meta: the first is the session page the parse stage hands in.
class MetaPool {
public:
    MetaPool(uint32_t pages = 8, uint32_t pageSize = 65536)
    {
        MemPages::Config::Flags flags;
        flags.alignment = 8;
        _pool = _manager.addVarSizedPool(pages, pageSize, flags, MemPages::HeapPages, "test_meta", 64, false, false);
        _manager.addPipeline(_pool, "empty", "", 0);
        _manager.addPipeline(_pool, "parsed", "", 0);
        _manager.reset();
    }

    MemPageCollectionV<Meta> collection()
    {
        MemPageCollectionV<Meta> metas(_manager, _pool, 0, 1, 0, 0);
        MemPage* first = _manager.get(_pool, 0, 0, 0);
        EXPECT_NE(first, nullptr);
        first->clear();
        metas.append(first);
        return metas;
    }

private:
    PipelinePoolManager _manager;
    uint32_t _pool = 0;
};

inline std::string valueText(Meta const& meta)
{
    auto const* bytes = reinterpret_cast<char const*>(meta.getValue().cbegin());
    return std::string(bytes, meta.getSize());
}

/// The meta of a collection as "key=value" texts (text values only; others by key).
inline std::vector<std::string> describe(MemPageCollectionV<Meta>& metas)
{
    std::vector<std::string> out;
    for (auto& meta : metas) {
        auto const format = meta.getValue().format();
        out.push_back(meta.getType() +
                      (format == ztText || format == ztBinary ? "=" + valueText(meta) : std::string()));
    }
    return out;
}

/// A manager in the custom capture mode whose parsers are the root, network and post parsers
/// followed by the given ones.
class ManagerFixture : public ::testing::Test {
protected:
    ManagerFixture() : _manager("/nonexistent", 0)
    {
        _manager.setCaptureMode(ParserManager::CAPTURE_CUSTOM);
        _manager.setLanguage(&_language);
        _manager.setDid("Decoder-1");
    }

    template <class P, class... Args>
    P* add(Args&&... args)
    {
        auto parser = std::make_shared<std::unique_ptr<P>>(std::make_unique<P>(std::forward<Args>(args)...));
        P* raw = parser->get();
        _makers.push_back([parser]() -> std::unique_ptr<Parser> { return std::move(*parser); });
        return raw;
    }

    void load(std::string const& disabled = "")
    {
        auto factories = makeFactories();
        factories->parserMakers = _makers;
        _makers.clear();
        _manager.setDisabledParsers(disabled, factories->scanTreeFactory(), true);
        _manager.reload(factories, true);
    }

    SessionData& newSession(uint32_t flags = ParserManager::SESSION_PARSE_PAYLOAD)
    {
        _session = SessionData();
        _session.id = 42;
        _session.flags = flags;
        _session.firstTime = 1700000000;
        _session.dataSize = 1234;
        return _session;
    }

    /// Parses a new session; the collection holds its meta.
    uint64_t parse(MemPageCollectionV<Meta>& metas, uint32_t flags = ParserManager::SESSION_PARSE_PAYLOAD)
    {
        return _manager.parse(newSession(flags), metas);
    }

    Language _language;
    ParserManager _manager;
    MetaPool _pool;
    SessionData _session;
    std::vector<ParserManagerFactories::ParserMaker> _makers;
};

} // namespace zt::test
