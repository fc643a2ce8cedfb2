#pragma once

// The log parser: the token parser through which a parser manager parses every log-event session.
// It hands the session's begin, scan tokens and end to its parse engine, turns the typed values
// the engine reports into meta of the session, adds the event-source-monitoring value and counts
// every parsed event in its event source table. One per parser manager, so one per parse thread.

#include "ZtContent/ScanToken.h"
#include "ZtLogParse/EventSourceTable.h"
#include "ZtLogParse/ParseEngine.h"
#include "ZtLogParse/VariableCallback.h"
#include "ZtParse/TokenParser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zt {
class Meta;
class ScanningParserState;
} // namespace zt

namespace zt::lumivane {

class AppLogParse : public TokenParser, public MetaVariableCallbacks, public ParseEngine {
public:
    static constexpr char const* NAME = "Log Parser";
    /// The device type of test events: parsed but never counted.
    static constexpr char const* AGENT_TEST_DEVICE = "ZTEAgentTest";

    AppLogParse(std::shared_ptr<ScanningParserState> scanState, std::shared_ptr<LogParseFactory> factory);
    ~AppLogParse() override;

    void init(ParserManager* manager) override;
    std::string getName() const override { return NAME; }
    std::string getDescription() override { return "Log parsing engine for decoder."; }
    void foundMeta(Meta* meta, PacketData const* packet) override;
    void doStart() override;

    uint32_t getCallBacks() override { return TOKENS | ALWAYS | 0x20; }
    ScanToken* getToken(uint32_t index) override { return index < _tokens.size() ? &_tokens[index] : nullptr; }
    void reset() override;
    void foundBegin(SessionData* session, StreamData* stream) override;
    void foundEnd() override;
    void foundToken(ScanToken const& token) override;

    // The meta-value operations of the engine's meta scrubber.
    void operator()(VariableType const& variable, CharRange value, CharRange context) override;
    void operator()(VariableType const& variable, std::string const& value) override;
    void operator()(VariableType const& variable, Variant const& value, CharRange context) override;

    /// Called by the parse stage before parsing: drops the trailing meta of the session's event.
    void checkForTrailingMeta(SessionData& session);
    ParseEngine& getEngine() { return *this; }

    void enableEventSourceStats(bool enabled, uint32_t pruneMinutes);
    void clearEventSourceStats() { _eventSources->clear(); }
    bool removeEventSourceStat(DeviceHostAndForwarder const& key) { return _eventSources->remove(key); }
    std::shared_ptr<EventSourceTable> getEventSourceTable() const { return _eventSources; }
    void setEventSourceTable(std::shared_ptr<EventSourceTable>& table) { _eventSources.swap(table); }

    /// lc time mode: 0 off, 1 on, 2 session.
    void enableLcContextMeta(uint8_t mode, bool context);
    uint8_t getLcTimeMode() const { return _lcTimeMode; }

private:
    void addMetaText(VariableType const& variable, char const* text, std::size_t length);
    void addMetaVariant(VariableType const& variable, Variant const& value);
    void createESMCallback(std::string const& deviceType, Variant const& source);
    void updateEventSourceTable(std::string const& deviceType, std::string const& discovered, double confidence,
                                uint8_t mappingFlags);
    void debugMeta(VariableType const& variable, std::string const& text);

    DeviceHostAndForwarder _eventSourceKey;
    std::shared_ptr<EventSourceTable> _eventSources = std::make_shared<EventSourceTable>();
    std::string _debugMeta;
    uint32_t _fileHandle = 0;
    uint32_t _directoryHandle = 0;
    uint32_t _extensionHandle = 0;
    uint32_t _esmHandle = 0;
    std::string _resource;
    std::vector<Meta const*> _deviceGroups;
    bool _debugLogging = false;
    uint8_t _lcTimeMode = 0;
    std::vector<ScanToken> _tokens;
};

} // namespace zt::lumivane
