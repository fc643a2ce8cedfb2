#pragma once

// The runner of all parsers of one parse work. Only the work's own thread changes it while
// sessions flow; the settings it keeps survive a reload of the parsers.

#include "ZtCore/StringParams.h"
#include "ZtParse/GlobalParseStats.h"
#include "ZtParse/ParserManagerFactories.h"
#include "ZtParse/TransactionMode.h"
#include "ZtUtils/IndexedMap.h"

#include <boost/thread/mutex.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace zt {

class DataCollection;
class Language;
class Meta;
class Parser;
class ScanTreeFactory;
class SessionData;
class Variant;
struct LookupData;
template <class T>
class MemPageCollectionV;

namespace NetFlow {
struct NetFlowV9TemplateMap;
}

namespace lumivane {
class AppLogParse;
class EventSourceTable;
struct DeviceHostAndForwarder;
class Selectors;
struct MetaVariable;
} // namespace lumivane

class ParserManager {
public:
    using RuleList = std::vector<std::tuple<unsigned long, std::string>>;
    using NetFlowTemplateMapPtr = std::shared_ptr<NetFlow::NetFlowV9TemplateMap>;
    /// The collections by name, the default collection at index 0.
    using CollectionMap = IndexedMap<std::string, DataCollection*, unsigned char>;

    /// How far the token scan reads into a stream's payload.
    struct ScanConfig {
        uint32_t scanBytes = 0;
        bool extend = false;
        bool operator==(ScanConfig const&) const = default;
    };
    struct SchemaOptions {
        bool detailed = false;
    };

    /// Every setting the parsers use; kept over a reload.
    struct Settings {
        std::string options;
        std::string did;
        std::string disabledParsers;
        std::string legacyMetaParsers;
        std::string sessionSource;
        ScanConfig scanConfig;
        std::vector<std::string> netRules;
        RuleList appRules;
        RuleList collectionRules;
        uint32_t minParserBytes = 1024;
        uint32_t maxParserBytes = 524288;
        uint32_t maxMetaEntries = 8192;
        uint32_t fileType = 2;
        uint64_t luaInstructionLimit = 1000000;
        uint64_t vozoInstructionLimit = 1000000;
        bool vozoDisabled = false;
        bool luaDisabled = false;
        bool defaultLuaAllocator = true;
        bool enableDecrypt = false;
        int lcContextMode = 0;
        bool lcContext = false;
        std::optional<uint8_t> explicitCollection;
        std::shared_ptr<CollectionMap const> collections;
        Language* language = nullptr;
        NetFlowTemplateMapPtr netFlowTemplates;
        std::vector<std::string> adapterTable;
        std::shared_ptr<lumivane::Selectors> selectors;
        std::shared_ptr<ScanTreeFactory> scanTreeFactory;
    };

    ParserManager(std::string const& text, unsigned int instance);
    ~ParserManager();
    ParserManager(ParserManager const&) = delete;
    ParserManager& operator=(ParserManager const&) = delete;

    unsigned int getInstanceId() const { return _instance; }
    std::string const& text() const { return _text; }

    /// Runs the parsers; the number of meta items in the collection. May throw.
    uint64_t parse(SessionData& session, MemPageCollectionV<Meta>& metas);
    /// Appends a meta item; a page of the collection always begins with the session-id meta.
    static Meta* addMeta(MemPageCollectionV<Meta>& metas, SessionData const& session, char const* key,
                         Variant const& value);

    void reload(std::shared_ptr<ParserManagerFactories> const& factories, bool firstTime);
    void unloadParsers();
    void start();
    void stop();
    bool running() const { return _running; }
    bool loaded() const { return _factories != nullptr; }
    uint64_t reloads() const { return _reloads; }

    void assignInactiveTime();
    void assignActiveTime();
    std::chrono::steady_clock::duration activeTime() const { return _activeTime; }
    std::chrono::steady_clock::duration inactiveTime() const { return _inactiveTime; }

    bool getParseStats(GlobalParseStats& stats, bool detailed);
    void getDefaultParseStats(GlobalParseStats& stats) const;
    void getParsingStats(uint64_t& bytesSeen, uint64_t& bytesParsed) const;
    std::string getDisabledParsers() const { return _settings.disabledParsers; }

    void describeSchema(std::string& out, SchemaOptions const& options) const;
    void describeDevices(std::string& out, bool detailed, std::string const& device) const;
    void describeLogParseMeta(std::vector<lumivane::MetaVariable>& out) const;
    std::vector<StringParams> describeDeviceHeaders(std::set<std::string> const& devices) const;
    Parser* getParser(char const* name) const;

    void addFeed(std::shared_ptr<LookupData> const& lookup);
    void removeFeed(std::shared_ptr<LookupData> const& lookup);
    void dropFeeds();
    std::vector<std::string> feeds() const;

    void setDisabledParsers(std::string const& text, std::shared_ptr<ScanTreeFactory> factory, bool log);
    void setLegacyMetaEnabledParsers(std::string const& text, bool log);
    void setNetRules(std::vector<std::string> const& rules) { _settings.netRules = rules; }
    void setAppRules(RuleList const& rules) { _settings.appRules = rules; }
    void setCollectionRules(RuleList const& rules) { _settings.collectionRules = rules; }
    void setParsingSizes(uint32_t minBytes, uint32_t maxBytes, uint32_t maxEntries);
    void setParsingFileType(uint32_t type) { _settings.fileType = type; }
    void setLuaInstructionLimit(uint64_t limit) { _settings.luaInstructionLimit = limit; }
    /// The instruction limit of the XML-defined parser engine.
    void setVozoInstructionLimit(uint64_t limit) { _settings.vozoInstructionLimit = limit; }
    void setVozoDisabled(bool disabled) { _settings.vozoDisabled = disabled; }
    void setLuaDisabled(bool disabled) { _settings.luaDisabled = disabled; }
    void setDefaultLuaAllocator(bool on) { _settings.defaultLuaAllocator = on; }
    void setOptions(std::string const& options) { _settings.options = options; }
    void setScanConfig(ScanConfig const& config) { _settings.scanConfig = config; }
    void setDid(std::string const& did) { _settings.did = did; }
    void setSelectors(std::shared_ptr<lumivane::Selectors> selectors) { _settings.selectors = std::move(selectors); }
    void setExplicitCollection(std::optional<uint8_t> collection) { _settings.explicitCollection = collection; }
    void setEnableDecrypt(bool enable) { _settings.enableDecrypt = enable; }
    void setDataCollectionMap(std::shared_ptr<CollectionMap const> collections)
    {
        _settings.collections = std::move(collections);
    }
    void setLanguage(Language* language) { _settings.language = language; }
    void setNetFlowTemplateMap(NetFlowTemplateMapPtr templates) { _settings.netFlowTemplates = std::move(templates); }
    void setAdapterTable(std::vector<std::string> const& adapters) { _settings.adapterTable = adapters; }
    void enableLcContextMeta(int mode, bool context);
    // The log parser's event source statistics; nothing (false, empty) without a log parser.
    void enableEventSourceStats(bool enabled, uint32_t pruneMinutes);
    bool removeEventSourceStat(lumivane::DeviceHostAndForwarder const& key);
    void clearEventSourceStats();
    std::shared_ptr<lumivane::EventSourceTable> getEventSourceTable() const;
    void setSessionSource(std::string const& source);

    Settings const& settings() const { return _settings; }

    TransactionMode _transactionMode = TransactionMode::None;
    std::unique_ptr<lumivane::AppLogParse> _logParser;
    std::unique_ptr<Parser> _postParser;

private:
    std::string _text;
    unsigned int _instance;
    mutable boost::mutex _lock;
    Settings _settings;
    std::shared_ptr<ParserManagerFactories> _factories;
    std::vector<std::unique_ptr<Parser>> _parsers;
    std::vector<std::shared_ptr<LookupData>> _feeds;
    std::string _sessionSourceKey;
    std::string _sessionSourceValue;
    bool _running = false;
    uint64_t _reloads = 0;
    uint64_t _sessions = 0;
    uint64_t _metas = 0;
    uint64_t _bytesSeen = 0;
    uint64_t _bytesParsed = 0;
    bool _statsChanged = true;
    std::chrono::steady_clock::time_point _mark = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration _activeTime{};
    std::chrono::steady_clock::duration _inactiveTime{};
};

} // namespace zt
