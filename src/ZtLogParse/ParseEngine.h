#pragma once

// The per-event driver of log parsing, one per parse thread. For every log event it reads the
// trailing meta the capture stage appended, tells the event's framing apart (protocol-buffer
// event, RFC 5424 event carrying the collector's structured data, any other event), gathers the
// event source and collection context, hands the event text to the content engine with the right
// hints, chooses how the header is matched, completes the match at the end of the event and writes
// its own meta. Every value goes through the engine's meta scrubber to the log parser.

#include "ZtData/Lumivane/Ranges.h"
#include "ZtLogParse/DeviceMapHelper.h"
#include "ZtLogParse/VariableDefinition.h"
#include "ZtUtils/Values/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace com::ybn::kestrovane::tobren {
namespace structs {
class Variant;
}
namespace virello {
class Event;
}
} // namespace com::ybn::kestrovane::tobren

namespace zt {
class PacketData;
class ScanResult;
class ScanToken;
struct LogEventHeader;
class Zt5424ParseHelper;
namespace rfc5424 {
struct SDParam;
}
} // namespace zt

namespace zt::lumivane {

class ContentEngine;
class LogParseFactory;
class MetaVariableCallbacks;
class ParseFile;
class ScanStateCallbacks;
class VariableCallback;

class ParseEngine {
public:
    using Event = com::ybn::kestrovane::tobren::virello::Event;

    // Names the engine looks for in events and content.
    static constexpr char const* UNKNOWN = "unknown";
    static constexpr char const* MSGTYPE = "lc.msgtype";
    static constexpr char const* LCSRCID = "lc.srcid";
    static constexpr char const* LCSYSPRI = "syslog.pri";
    static constexpr char const* LCCID = "lc.cid";

    /// Group id of the engine's scan tokens.
    static constexpr uint32_t TOKEN_GROUP = 0xC4EE5E00;

    /// Packet flags read and set here.
    static constexpr uint16_t PACKET_PROTOBUF = 0x200;
    static constexpr uint16_t PACKET_CEF = 0x400;
    static constexpr uint16_t PACKET_RFC5424 = 0x800;

    /// Collection kinds of an event.
    enum CollectionKind : uint16_t {
        SYSLOG = 0x1,
        LUMIVANE = 0x2,
        KESTROVANE = 0x4,
        PROTOBUF = 0x8,
        ENDPOINT = 0x100,
        LOGSTASH = 0x200,
    };
    /// Mapping flags of an event.
    enum MappingFlag : uint8_t { AUTO = 0x1, CONTENT = 0x2, MANUAL = 0x4, CEF = 0x8, CONTEXT = 0x10 };

    /// What the log parser learns at the begin of an event.
    struct BeginResult {
        bool matched = false;
        bool cef = false;
        bool lexed = true;
        /// The text the scanner reads instead of the payload (a protocol-buffer event's message).
        CharRange decoded;
        bool hasDecoded = false;
        int64_t collectionTime = 0;
    };

    /// The engine's own variables, looked up once per content load (MetaScrubber.h).
    struct MappedVariables;
    /// The one gate of every value on its way to meta (MetaScrubber.h).
    class MetaScrubber;
    /// The receiver of the content engine's device and message facts.
    class DeviceMeta;

    ParseEngine(std::shared_ptr<ScanStateCallbacks> scanState, std::shared_ptr<LogParseFactory> factory,
                MetaVariableCallbacks* callbacks);
    ~ParseEngine();
    ParseEngine(ParseEngine const&) = delete;
    ParseEngine& operator=(ParseEngine const&) = delete;

    /// Loads the content and appends the scan tokens of its headers.
    void load(std::vector<ScanToken>& tokens,
              std::function<uint32_t(char const*, ZtVariantFormat)> const& registration);
    void start();
    /// Before every event.
    void reset();
    std::vector<ParseFile*> const& getFiles() const;
    ContentEngine& getContentEngine() { return *_content; }
    bool loaded() const { return _loaded; }

    bool isLcContextEnabled() const { return _lcContext; }
    void setLcContextEnabled(bool enabled) { _lcContext = enabled; }

    void setEventDeserialized(bool deserialized) { _eventDeserialized = deserialized; }
    bool eventDeserialized() const { return _eventDeserialized; }
    Event& getEvent() { return *_event; }
    Event const& event() const { return *_event; }
    VariableCallback& metaCallbacks();
    void setDeviceMapHelper(std::shared_ptr<DeviceMapHelper> helper) { _deviceMapHelper = std::move(helper); }
    std::shared_ptr<DeviceMapHelper> const& deviceMapHelper() const { return _deviceMapHelper; }

    /// Removes the trailing meta from the packet; true when it removed some. Once per event.
    bool checkForTrailingMeta(PacketData& packet);
    BeginResult foundBegin(PacketData& packet);
    void foundToken(ScanToken const& token);
    /// The confidence, the mapping flags and the discovered device type.
    std::tuple<double, uint8_t, std::string const&> foundEnd();

    // What the log parser reads after foundEnd.
    Variant const& source() const { return _source; }
    Variant const& forwarder() const { return _forwarder; }
    uint16_t collectionKinds() const { return _collectionKinds; }
    bool isProtobuf() const { return _protobuf; }
    bool isCef() const { return _cef; }
    std::string const& deviceTypeMeta() const;
    PacketData const* packet() const { return _packet; }

    // ----- pieces of the flow, public for their tests -----
    /// The trailing items after the message: the last IPv4, IPv6 or host item becomes `value`, a
    /// device-type item `range`. Stops at 255, at the end, or at an item that would reach the end.
    static void readTrailingItems(CharRange items, CharRange& range, Variant& value);
    /// The raw message of a protocol-buffer event without a leading one- or two-digit priority and
    /// the white space after it.
    static CharRange protobufText(std::string const& raw);
    /// The priority of a "syslog.pri" value: its number or its text as a number, else 0.
    static uint32_t protobufPriority(com::ybn::kestrovane::tobren::structs::Variant const* value);
    /// Whether the text holds "CEF:0|" within its first 300 bytes.
    static bool hasCefLabel(CharRange text);

private:
    BeginResult processProtobufMessages(CharRange payload);
    void processZt5424Messages(CharRange payload, CharRange& appName, CharRange& messageId,
                               int64_t& collectionTime);
    void processCollectionContextMeta(std::vector<rfc5424::SDParam> const& params);
    void processZt5424MetaElements(std::vector<rfc5424::SDParam> const& params);
    void setCollectionContext(com::ybn::kestrovane::tobren::structs::Variant const* protobufSource, uint32_t priority,
                              Zt5424ParseHelper const* helper);
    void writeText(VariableType const* variable, std::string_view name, CharRange value, bool escaped);
    EventSource eventSource() const;
    void buildScanTokens(std::vector<ScanToken>& tokens);

    std::unique_ptr<MappedVariables> _mapped;
    std::unique_ptr<MetaScrubber> _scrubber;
    std::unique_ptr<DeviceMeta> _deviceMeta;
    std::unique_ptr<ContentEngine> _content;
    /// The hit record of every scan token: the scanner fills it before it reports the token.
    std::unique_ptr<ScanResult> _hit;
    CharRange _trailingRange;
    Variant _trailingValue;
    bool _trailingHandled = false;
    uint16_t _collectionKinds = 0;
    uint64_t _lastScanPosition = 0;
    bool _eventDeserialized = false;
    std::unique_ptr<Event> _event;
    Variant _source;
    Variant _forwarder;
    bool _protobuf = false;
    bool _rfc5424 = false;
    bool _cef = false;
    LogEventHeader* _header = nullptr;
    PacketData* _packet = nullptr;
    CharRange _payload;
    CharRange _application;
    bool _confidenceMeta = false;
    bool _lcContext = false;
    bool _loaded = false;
    std::shared_ptr<DeviceMapHelper> _deviceMapHelper;
};

} // namespace zt::lumivane
