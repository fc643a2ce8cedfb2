#pragma once

// Decides, for one log event, which device and which message of the loaded content it belongs to,
// and has the captured values of the chosen header and message turned into meta. One engine per
// parse thread. Per event: reset, setData, then directed parsing (processDeviceMappings, or the CEF
// or protocol-buffer start), the token feed (match, processMatches) unless the device was decided
// directly, and one completion (completeMatch, completeCef or completeProtoBuf).

#include "ZtLogParse/DeviceMap.h"
#include "ZtLogParse/HeaderGroup.h"
#include "ZtLogParse/LogConfidenceScore.h"
#include "ZtLogParse/MatchResults.h"
#include "ZtLogParse/ParseTraceLogger.h"
#include "ZtLogParse/ParserInfoReporter.h"
#include "ZtLogParse/TZVariant.h"
#include "ZtLogParse/VariableDefinition.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace com::ybn::kestrovane::tobren {
namespace structs {
class Dictionary;
class Variant;
} // namespace structs
namespace virello {
class Event;
}
} // namespace com::ybn::kestrovane::tobren

namespace zt::lumivane {

class DeviceMapHelper;
class FileDefinitions;
class LogParseFactory;
class MessageDefinition;
class ParseFile;
class Selectors;
class VariableCallback;

// Receives the device and message facts of an event (the parse engine).
class ContextMetaCallbacks {
public:
    virtual ~ContextMetaCallbacks();
    // Both null when nothing matched; a directed message is both message and device definition.
    virtual void addDeviceMatchMeta(MessageDefinition const* message, MessageDefinition const* device) = 0;
    // The device was decided by a mapping or a hint rather than by a match; the class may be empty.
    virtual void addDeviceOverrideMeta(std::string const& deviceType, std::string const& deviceClass) = 0;
    // deviceGroup is null when the CEF content names none.
    virtual void addCefDeviceMatchMeta(std::string const& deviceType, std::string const& headerId,
                                       std::string const* deviceGroup, bool noMessage) = 0;
    virtual void addMessageDefinitionMeta(MessageDefinition const& message) = 0;
    virtual void addFunctorErrorsMeta(PatternState::FunctorErrors const& errors) = 0;
};

// What completion hands back: the event's confidence and the device to remember for its source.
struct MatchResult {
    struct ContentMapping {
        std::string deviceType; // empty: nothing to record
        bool alreadyMapped = false;
        bool dynamicDelta = false;
    };

    double score = 0.0;
    ContentMapping contentMapping;
};

class ContentEngine {
public:
    using Event = com::ybn::kestrovane::tobren::virello::Event;
    using Dictionary = com::ybn::kestrovane::tobren::structs::Dictionary;
    using ProtoVariant = com::ybn::kestrovane::tobren::structs::Variant;

    static std::string const UNKNOWN; // "unknown"

    explicit ContentEngine(std::shared_ptr<LogParseFactory> factory);
    ContentEngine(ContentEngine const&) = delete;
    ContentEngine& operator=(ContentEngine const&) = delete;
    ~ContentEngine();

    // Loads the content through the factory (the first engine loads, later ones register their
    // handles); throws "header group initialize error" when the factory has no header group.
    void load(MetaRegistrationCallback const& callback);
    void start();
    // Before every event.
    void reset();

    void setSelectors(std::shared_ptr<Selectors const> selectors);
    std::shared_ptr<Selectors const> selectors() const { return _selectors; }
    void setStaticMetaCallbacks(ContextMetaCallbacks* callbacks) { _staticMetaCallbacks = callbacks; }
    ContextMetaCallbacks* staticMetaCallbacks() const { return _staticMetaCallbacks; }
    void setVariableCallbacks(VariableCallback* callbacks) { _variableCallbacks = callbacks; }
    VariableCallback* variableCallbacks() const { return _variableCallbacks; }
    // Unknown CEF extension keys and structured fields go to the content's parser-info variable,
    // else to the process log at a limited rate.
    ParserInfoReporter& parserInfoReporter() { return _parserInfo; }

    bool valid() const { return _definitions != nullptr; }
    std::shared_ptr<FileDefinitions> const& definitions() const { return _definitions; }
    VariableMapBase const& variables() const;
    std::vector<ParseFile*> const& files() const;
    HeaderGroup& getHeaderGroup() { return _headers; }
    // This thread's message groups by device file and message id.
    MessageGroups& messageGroups() { return _messages; }
    // Element 0 is the empty separator token.
    std::vector<StringRange> const& getHeaderTokens() const { return _headers.getTokens(); }
    bool bypassLexHeaderParsing() const { return _bypassLexHeaderParsing; }
    LogConfidenceScore& getConfidenceScore() { return _confidence; }
    std::string const& getDiscoveredType() const { return _discoveredType; }
    std::string const& deviceType() const { return _deviceType; }
    MatchResults& matchResults() { return *_spMatchResults; }
    TZVariant const& timezone() const { return _timezone; }
    ParseTraceLogger& trace() { return _trace; }

    // Per event. The ranges point into the event's buffer and must stay valid until completion.
    void setData(CharRange const& payload, CharRange const& context, CharRange const& messageIdHint);
    HeaderGroup::HeaderMatchResult processDeviceMappings(EventSource const& source, DeviceMapHelper& helper,
                                                         bool cefLabelSeen);
    HeaderGroup::HeaderMatchResult processCefHeaderMatch();
    bool processProtobufMatch(Event const& event);
    // A token the scanner found (id 0 is the separator token) and its range in the payload.
    void match(std::uint32_t tokenId, CharRange const& found);
    void processMatches();
    void processLastMatch();
    MatchResult completeMatch(bool structured, EventSource const& source, Event const* event);
    // Throws zt::Exception (module "LogParse") when the event does not hold exactly one CEF header
    // match: a per-event failure, the parse thread goes on.
    void completeCef(EventSource const& source, bool structured, Event const* event);
    // Throws zt::Exception for an event the selectors give no message id, LogicError for a message
    // that is not a protocol-buffer definition or a functor argument that is not text.
    void completeProtoBuf(Event const& event);

    // The extension part of a CEF event into its variables (appended to the current results).
    void processCefBody(CharRange const& extension, std::string const& messageId);
    void createProtobufMetas(Event const& event, MessageDefinition const* definition, bool collection);
    void createProtobufMetas(Dictionary const& dictionary, MessageDefinition const* definition, bool collection);
    void createProtoBufMeta(MessageDefinition const* definition, std::string const& key, ProtoVariant const& value,
                            bool collection);
    void logParserInfo(std::string const& name, MessageDefinition const* definition, bool cef);

private:
    struct Resolution {
        HeaderGroup::Match* header = nullptr;
        MessageDefinition const* message = nullptr;
    };

    // The variable receiver, or one that drops every value.
    VariableCallback* callbacks() const;
    void handPendingSeparator();
    MatchResults& freshResults(TZVariant const& timezone);
    MessageDefinition const* doDirectedMessageMatch();
    Resolution resolveMatches();
    void debugMatch(HeaderGroup::Match const* header, MessageDefinition const* message) const;
    void computeScore(MatchResult& result);

    std::shared_ptr<FileDefinitions> _definitions;
    std::shared_ptr<LogParseFactory> _factory;
    ParseTraceLogger _trace;
    HeaderGroup _headers;
    MessageGroups _messages;
    // The buffer the message groups' ids point into.
    std::shared_ptr<std::vector<char> const> _messageIds;
    CharRange _payload;
    CharRange _context;
    CharRange _messageIdHint;
    TZVariant _timezone;
    std::shared_ptr<MatchResults> _spMatchResults;
    std::shared_ptr<MatchResults> _spHeldMatchResults;
    bool _debugLogging = false;
    CharRange _pendingSeparator;
    bool _separatorPending = false;
    std::string _deviceType;
    std::string _discoveredType;
    std::shared_ptr<Group> _directedGroup;
    std::shared_ptr<Selectors const> _selectors;
    bool _dynamicDelta = false;
    std::vector<std::string> const* _contentMappedDevices = nullptr;
    LogConfidenceScore _confidence;
    bool _bypassLexHeaderParsing = false;
    ContextMetaCallbacks* _staticMetaCallbacks = nullptr;
    VariableCallback* _variableCallbacks = nullptr;
    ParserInfoReporter _parserInfo;
};

} // namespace zt::lumivane
