#pragma once

// The runner of all parsers of one parse thread. It builds its parsers from a shared factories
// bundle, keeps the registry of the meta keys they write, runs the pre-session, token and
// post-session parsers over every session and writes their meta into the session's meta pages.
// Only the owning parse thread changes it while sessions flow; the few services other threads
// call take the locks named beside them.

#include "ZtContent/ByteRange.h"
#include "ZtContent/DecodeScanner.h"
#include "ZtCore/LogLevel.h"
#include "ZtCore/StringParams.h"
#include "ZtData/Records/Meta.h"
#include "ZtParse/AppRulesEngine.h"
#include "ZtParse/GlobalParseStats.h"
#include "ZtParse/MetaCallbackOptions.h"
#include "ZtParse/MetaPayloadOffsets.h"
#include "ZtParse/Notification.h"
#include "ZtParse/ParserManagerFactories.h"
#include "ZtParse/ParserStats.h"
#include "ZtParse/TransactionMode.h"
#include "ZtUtils/IndexedMap.h"
#include "ZtUtils/Values/Variant.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace zt {

class DataCollection;
class Language;
class LanguageToken;
class PacketData;
class Parser;
class PostParser;
class PostSessionInterface;
class PreSessionParser;
class RootParser;
class NetworkParser;
class ScanToken;
class ScanTreeFactory;
class SessionData;
class StreamData;
class TokenLexer;
class TokenParser;
class TokenValues;
class ScanningParserState;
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
    using Handle = uint32_t;
    using RuleList = std::vector<std::tuple<unsigned long, std::string>>;
    using NetFlowTemplateMapPtr = std::shared_ptr<NetFlow::NetFlowV9TemplateMap>;
    /// The collections by name, the default collection at index 0.
    using CollectionMap = IndexedMap<std::string, DataCollection*, unsigned char>;

    enum CaptureMode : uint32_t { CAPTURE_NONE = 0, CAPTURE_NETWORK = 1, CAPTURE_LOGS = 2, CAPTURE_CUSTOM = 3 };

    /// Session flags the parse pass reads.
    static constexpr uint32_t SESSION_RULE_MATCHES = 0x8;
    static constexpr uint32_t SESSION_PARSE_PAYLOAD = 0x20;
    static constexpr uint32_t SESSION_HEADER_MATCHED = 0x8000;
    static constexpr uint32_t SESSION_TWO_STREAMS = 0x80000;
    /// Meta entry flags.
    static constexpr uint32_t ENTRY_DISABLED = 0x1;
    static constexpr uint32_t ENTRY_TRANSIENT = 0x800000;
    /// The error code of the session meta limit.
    static constexpr int MAX_META_CODE = 255;
    static constexpr uint32_t MAX_CALLBACK_DEPTH = 4;
    static constexpr char const* NONE = "<none>";

    /// How far the token scan reads into a stream's payload.
    struct ScanConfig {
        /// Per service, the payload bytes the scan may read after the first token; 0 is no limit.
        std::unordered_map<uint32_t, uint32_t> protocolLimits;
        /// Re-apply the limit at every token, counted from the scan's position.
        bool stepScanning = false;
        bool operator==(ScanConfig const&) const = default;
    };
    struct SchemaOptions {
        bool detailed = false;
    };

    /// One registered (key, parser) pair.
    struct MetaEntry {
        Handle handle = 0;
        std::shared_ptr<LanguageToken const> token;
        Parser* parser = nullptr;
        Meta meta; ///< the template copied into every item of the key
        uint32_t flags = 0;
        uint64_t count = 0;
    };
    struct MetaCallbackEntry {
        std::string key;
        uint32_t appType = 0;
        Parser* parser = nullptr;
        bool operator==(MetaCallbackEntry const&) const = default;
    };

    /// Every setting handed in by the parse stage; kept over a reload.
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
        uint32_t maxParserBytes = 131072;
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

    /// Switched by the assembler when parsing falls behind: sessions then skip the payload scan.
    static std::atomic<bool> _blowOffValve;

    ParserManager(std::string const& contentDirectory, unsigned int instance);
    ~ParserManager();
    ParserManager(ParserManager const&) = delete;
    ParserManager& operator=(ParserManager const&) = delete;

    // ----- life cycle -----
    /// Builds the parser list once; does nothing while one exists.
    void allocate(std::shared_ptr<ParserManagerFactories> const& factories, bool quiet);
    /// Replaces the parser list, meeting the other parse threads at the bundle's barrier. A thread
    /// that fails before the barrier still arrives at it, so the others never wait for it.
    void reload(std::shared_ptr<ParserManagerFactories> const& factories, bool quiet);
    void unloadParsers();
    void resetData();
    void start();
    void stop();
    bool running() const { return _running; }
    bool loaded() const { return !_parsers.empty(); }
    uint64_t reloads() const { return _reloads; }

    // ----- the parse pass -----
    /// Runs the parsers over the session; the number of meta items added. Only running out of meta
    /// pages leaves it as an exception, after the session's clean-up.
    uint64_t parse(SessionData& session, MemPageCollectionV<Meta>& metas);
    /// Appends a meta item outside any parser (the parse stage's fallback); a page of the
    /// collection always begins with the session-id meta.
    static Meta* addMeta(MemPageCollectionV<Meta>& metas, SessionData const& session, char const* key,
                         Variant const& value);

    // ----- meta registry -----
    Handle registerMeta(std::string const& key, ZtVariantFormat format, Parser* parser,
                        char const* description = nullptr);
    void registerCallback(std::string const& key, ZtVariantFormat format, uint32_t appType, Parser* parser,
                          char const* description = nullptr);
    void registerCallback(std::string const& key, std::shared_ptr<LanguageToken const> const& token,
                          uint32_t appType, Parser* parser);
    void removeCallback(std::string const& key, uint32_t appType, Parser* parser);
    bool isValidHandle(Handle handle) const { return handle >= 1 && handle <= _metaEntries.size(); }
    MetaEntry& getMetaEntry(Handle handle);
    ZtVariantFormat getHandleFormat(Handle handle) const;
    uint16_t getHandleMaxValueLength(Handle handle) const;
    std::shared_ptr<LanguageToken const> getLanguageKey(Handle handle) const;
    bool isEnabled(Handle handle) const;
    std::vector<MetaEntry> const& metaEntries() const { return _metaEntries; }
    std::vector<MetaCallbackEntry> const* callbacks(uint32_t tokenId) const;

    // ----- meta insertion -----
    Meta* addMeta(Handle handle, Variant const& value, PacketData const* packet = nullptr,
                  MetaCallbackOptions const* options = nullptr, bool force = false);
    Meta* addMeta(Handle handle, std::string const& value, PacketData const* packet = nullptr,
                  MetaCallbackOptions const* options = nullptr, bool force = false);
    Meta* addMeta(Handle handle, uint8_t value, PacketData const* packet = nullptr,
                  MetaCallbackOptions const* options = nullptr, bool force = false);
    Meta* addMeta(Handle handle, uint16_t value, PacketData const* packet = nullptr,
                  MetaCallbackOptions const* options = nullptr, bool force = false);
    Meta* addMeta(Handle handle, uint32_t value, PacketData const* packet = nullptr,
                  MetaCallbackOptions const* options = nullptr, bool force = false);
    /// Scrubs the bytes (text or binary by the key's format); null when nothing is left.
    Meta* addNativeMeta(Handle handle, std::string_view bytes, PacketData const* packet = nullptr,
                        MetaCallbackOptions const* options = nullptr, bool force = false);
    Meta* addScrubbedNativeMeta(Handle handle, std::string_view bytes, PacketData const* packet = nullptr,
                                MetaCallbackOptions const* options = nullptr, bool force = false);
    /// Converts from the named character set to UTF-8 first.
    void addNativeMetaCodecvt(Handle handle, std::string_view bytes, std::string const& charset,
                              PacketData const* packet = nullptr, MetaCallbackOptions const* options = nullptr,
                              bool force = false);
    void addMetaCodecvt(Handle handle, std::string const& value, std::string const& charset,
                        PacketData const* packet = nullptr, MetaCallbackOptions const* options = nullptr,
                        bool force = false);
    /// Under the post parser's "alert" key, past the meta limit.
    Meta* addAlert(std::string const& text);
    /// A file path as file, directory and extension meta, as the "filename.meta" setting selects
    /// (0 whole path as file, 1 directory and file, 2 all three, 3 extension only); backslashes
    /// read as "/", missing parts are "<none>".
    void addResourceMeta(Handle file, Handle directory, Handle extension, std::string const& text,
                         PacketData const* packet, MetaCallbackOptions const* options);
    /// The scrubbed part of a value for the handle's key; false when nothing is left.
    bool scrub(std::string_view& value, Handle handle) const;
    static std::string scrubConversion(std::string_view bytes, uint32_t maxLength, std::string const& charset);
    /// Reserves the item with the entry's template and no value yet; null when nothing is added.
    Meta* insert(Handle handle, bool force, MetaEntry*& entry, PacketData const* packet, uint32_t valueLength,
                 MetaCallbackOptions const* options);
    void fireCallbacks(Meta* meta, PacketData const* packet);
    /// The page bytes an item with a value of this length takes.
    static uint32_t reserveSize(uint32_t valueLength);

    // ----- token parser services -----
    void notify(uint32_t source, HttpNotifications value, ScanToken const* token = nullptr,
                MetaCallbackOptions const* options = nullptr);
    void notify(uint32_t source, Notification const& notification, ScanToken const* token = nullptr,
                MetaCallbackOptions const* options = nullptr);
    void notify(uint32_t source, OpenAppIDFlowFlag flag);
    void notifyHTTP2Headers(std::string_view headers, std::string_view text, bool flag);
    bool queueDecoder(DecodeScanner::DecodeType type, uint32_t offset, uint32_t length, ByteRange range);
    bool installDecoder(DecodeScanner::DecodeType type, uint32_t offset, uint32_t length, ByteRange range);
    bool installDecodedBuffer(uint32_t length, ByteRange range);
    uint32_t getPacketCount() const;
    TokenLexer& lexer() { return *_lexer; }
    /// Replaces the token scanner (the content scanner, or a test's).
    void setLexer(std::unique_ptr<TokenLexer> lexer);

    // ----- enabling -----
    void setDisabledParsers(std::string const& text, std::shared_ptr<ScanTreeFactory> factory, bool quiet);
    void enableParsers(std::shared_ptr<ScanTreeFactory> const& factory, bool quiet);
    /// Sets the disabled bit of the parser's keys from the key items of the list.
    void disableEnableMetas(std::string const& parser, std::vector<std::string> const& items, bool disable);
    void setLegacyMetaEnabledParsers(std::string const& text, bool quiet);
    void setLegacyMetaDisabledParsers(std::string const& text, bool quiet);
    std::string getDisabledParsers() const { return _settings.disabledParsers; }

    // ----- lookups -----
    Parser* getParser(char const* name) const;
    TokenParser* getTokenParser(uint16_t appType) const;
    std::vector<Parser*> parsers() const;
    PostParser* getPostParser() const { return _postParserPtr; }
    RootParser* getRootParser() const { return _rootParser; }
    SessionData* getSession() const { return _session; }
    /// The scan state the log parser reports consumed text and scan requests to (logs capture
    /// mode; null otherwise).
    std::shared_ptr<ScanningParserState> const& scanningParserState() const { return _scanState; }
    StreamData* getStream() const { return _stream; }
    uint16_t getAppType() const;
    uint32_t getNumMeta() const { return _numMeta; }
    uint32_t getParsingFileType() const { return _settings.fileType; }
    unsigned int getInstanceId() const { return _instance; }
    std::string const& text() const { return _contentDirectory; }
    TransactionMode getTransactionMode() const { return _transactionMode; }
    StringParams getOptions(std::string const& parser) const;
    std::vector<ParserStats> const& parserStats() const { return _parserStats; }
    std::map<std::string, std::vector<std::string>> const& dependents() const { return _dependents; }
    std::vector<TokenParser*> const& tokenParsers() const { return _tokenParsers; }
    std::vector<PreSessionParser*> const& preSessionParsers() const { return _preSessionParsers; }
    size_t postSessionParserCount() const { return _postSessionParsers.size(); }
    std::vector<TokenParser*> const& alwaysParsers() const { return _alwaysParsers; }
    std::vector<TokenParser*> const& notifyParsers() const { return _notifyParsers; }
    std::map<uint32_t, std::vector<TokenParser*>> const& portParsers() const { return _portParsers; }
    std::map<uint32_t, TokenParser*> const& tokenGroupParsers() const { return _tokenGroupParsers; }
    bool alwaysScan() const { return _alwaysScan; }
    uint64_t blowOffCount() const { return _blowOffCount; }
    MetaPayloadOffsets const& payloadOffsets() const { return _payloadOffsets; }

    // ----- settings -----
    void setCaptureMode(CaptureMode mode);
    CaptureMode getCaptureMode() const { return _captureMode; }
    void setDid(std::string const& did);
    void setOptions(std::string const& options);
    void setLanguage(Language* language);
    void setNetRules(std::vector<std::string> const& rules);
    void setAppRules(RuleList const& rules);
    void setCollectionRules(RuleList const& rules);
    void updateAppAndCollectionRules();
    void setParsingSizes(uint32_t minBytes, uint32_t maxBytes, uint32_t maxEntries);
    void setParsingFileType(uint32_t type) { _settings.fileType = type; }
    void setScanConfig(ScanConfig const& config) { _settings.scanConfig = config; }
    void setSessionSource(std::string const& source);
    /// The device table's selectors, replaced as a whole; the log parser's content engine reads them.
    void setSelectors(std::shared_ptr<lumivane::Selectors> selectors);
    void setLuaInstructionLimit(uint64_t limit) { _settings.luaInstructionLimit = limit; }
    /// The instruction limit of the XML-defined parser engine.
    void setVozoInstructionLimit(uint64_t limit) { _settings.vozoInstructionLimit = limit; }
    void setVozoDisabled(bool disabled) { _settings.vozoDisabled = disabled; }
    void setLuaDisabled(bool disabled) { _settings.luaDisabled = disabled; }
    void setDefaultLuaAllocator(bool on) { _settings.defaultLuaAllocator = on; }
    void setExplicitCollection(std::optional<uint8_t> collection) { _settings.explicitCollection = collection; }
    void setEnableDecrypt(bool enable);
    void setDataCollectionMap(std::shared_ptr<CollectionMap const> collections)
    {
        _settings.collections = std::move(collections);
    }
    void setNetFlowTemplateMap(NetFlowTemplateMapPtr templates);
    void setAdapterTable(std::vector<std::string> const& adapters);
    std::vector<std::string> getAdapterTable() const;
    void enableLcContextMeta(int mode, bool context);
    // The log parser's event source statistics; nothing (false, empty) without a log parser.
    void enableEventSourceStats(bool enabled, uint32_t pruneMinutes);
    bool removeEventSourceStat(lumivane::DeviceHostAndForwarder const& key);
    void clearEventSourceStats();
    std::shared_ptr<lumivane::EventSourceTable> getEventSourceTable() const;
    Settings const& settings() const { return _settings; }

    // ----- feeds (any thread) -----
    bool addFeed(std::shared_ptr<LookupData> const& lookup);
    bool removeFeed(std::shared_ptr<LookupData> const& lookup);
    bool dropFeeds();
    std::vector<std::string> feeds() const;

    // ----- statistics and descriptions -----
    void assignInactiveTime();
    void assignActiveTime();
    std::chrono::steady_clock::duration activeTime() const { return _activeTime; }
    std::chrono::steady_clock::duration inactiveTime() const { return _inactiveTime; }
    bool getParseStats(GlobalParseStats& stats, bool detailed);
    void getDefaultParseStats(GlobalParseStats& stats) const;
    void getParsingStats(uint64_t& bytesSeen, uint64_t& bytesParsed) const;
    void describeMemory(std::string& out, uint64_t& total, std::string const& separator) const;
    void describeSchema(std::string& out, SchemaOptions const& options) const;
    void describeDevices(std::string& out, bool detailed, std::string const& device) const;
    void describeLogParseMeta(std::vector<lumivane::MetaVariable>& out) const;
    std::vector<StringParams> describeDeviceHeaders(std::set<std::string> const& devices) const;

    TransactionMode _transactionMode = TransactionMode::None;
    /// The log parser in the parser list (logs capture mode; null otherwise).
    lumivane::AppLogParse* _logParser = nullptr;
    /// Shared by the log parser and the scanners in the logs capture mode.
    std::shared_ptr<ScanningParserState> _scanState;
    /// The built-in post parser, null while no parser list exists.
    PostParser* _postParser = nullptr;

private:
    using PostSessionList = std::vector<PostSessionInterface*>;
    struct Finalisation {
        size_t next = 0;
        bool done = false;
    };
    class CallScope;

    void managerLog(bool quiet, LogLevel level, std::string const& text) const;
    /// Replaces the parser list; `meet` joins the other parse threads at the bundle's barrier.
    void rebuild(std::shared_ptr<ParserManagerFactories> const& factories, bool quiet, bool meet);
    void parseSteps(SessionData& session, Finalisation& finalisation);
    void parseStream(StreamData& stream);
    void checkForNewParser(TokenParser* parser);
    bool performPortNotify(uint16_t client, uint16_t server);
    bool firePortNotify(uint16_t port, std::vector<TokenParser*> const& parsers);
    uint64_t performScanNotify();
    void runAppRules(SessionData& session);
    /// The meta an application rule's alert, forward or notify action adds to the session.
    void addRuleMeta(PacketRuleHelp const& rule, MetaCallbackOptions const& options);
    void finalizeSessionParse(SessionData& session, Finalisation& finalisation);
    void runDelayedCallbacks();
    void handlePoolShortage();
    void alertOnFailure(std::string const& alert);
    void chargeTop();
    void charge(Parser* parser);
    void fireNotifications(uint32_t source, Notification const& notification, ScanToken const* token,
                           MetaCallbackOptions const* options);
    Meta* placeItem(uint32_t size, bool sessionId);
    template <class Setter>
    Meta* addWith(Handle handle, uint32_t length, PacketData const* packet, MetaCallbackOptions const* options,
                  bool force, Setter&& set);

    std::vector<TokenParser*> _notifyParsers;
    /// What a reload carries from one log parser to the next.
    std::shared_ptr<lumivane::EventSourceTable> _keptEventSources;
    std::vector<MetaEntry> _metaEntries;
    MemPageCollectionV<Meta>* _metas = nullptr;
    std::vector<std::unique_ptr<Parser>> _parsers;
    mutable std::recursive_mutex _parsersLock;
    std::vector<PreSessionParser*> _preSessionParsers;
    PostSessionList _postSessionParsers;
    std::vector<TokenParser*> _tokenParsers;
    std::vector<TokenParser*> _alwaysParsers;
    std::vector<ParserStats> _parserStats;
    std::map<uint32_t, std::vector<TokenParser*>> _portParsers;
    std::map<uint32_t, TokenParser*> _tokenGroupParsers;
    std::vector<TokenParser*> _activeParsers; ///< ascending handle order
    std::unique_ptr<TokenLexer> _lexer;
    uint64_t _parsedBytes = 0;
    uint64_t _totalBytes = 0;
    bool _alwaysScan = false;
    uint32_t _numMeta = 0;
    RootParser* _rootParser = nullptr;
    NetworkParser* _networkParser = nullptr;
    PostParser* _postParserPtr = nullptr;
    mutable std::recursive_mutex _feedLock;
    mutable std::recursive_mutex _logParserLock;
    std::vector<std::vector<MetaCallbackEntry>> _callbacks;
    uint32_t _callbackDepth = 0;
    bool _callbacksArmed = false;
    SessionData* _session = nullptr;
    StreamData* _stream = nullptr;
    AppRulesEngine _rulesEngine;
    std::unique_ptr<TokenValues> _tokenValues;
    bool _appRulesActive = false;
    std::time_t _allocationTime = 0;
    CaptureMode _captureMode = CAPTURE_NONE;
    StringParams _options;
    bool _running = false;
    uint64_t _blowOffCount = 0;
    std::string _contentDirectory;
    std::vector<Parser*> _callStack;
    /// The bundle of the current list: its parse script, and to build the list again for a new
    /// language.
    std::shared_ptr<ParserManagerFactories> _factories;
    /// The session-id items that begin the session's further meta pages.
    std::vector<Meta const*> _pageLeads;
    std::map<std::string, std::vector<std::string>> _dependents;
    MetaPayloadOffsets _payloadOffsets;
    unsigned int _instance;

    Settings _settings;
    std::vector<std::shared_ptr<LookupData>> _feeds;
    uint64_t _reloads = 0;
    uint64_t _sessions = 0;
    uint64_t _metasTotal = 0;
    bool _statsChanged = true;
    bool _timing = false;
    std::chrono::steady_clock::time_point _mark = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration _activeTime{};
    std::chrono::steady_clock::duration _inactiveTime{};
    std::chrono::steady_clock::duration _scanTime{};
};

/// Sets the lexer's byte limit for the service: its own limit or the default, counted from the
/// scan's position when step scanning; 0 is no limit.
void adjustLexer(TokenLexer& lexer, ParserManager::ScanConfig const& config, uint16_t service, uint32_t defaultLimit);

} // namespace zt
