#pragma once

// The scan state one parser manager's log parser and scanners share: per session, the text ranges
// the log parser turned into meta, the ranges it asked a scanner type to scan, the ranges and values
// already added as meta, the device type and whether a message was identified; from these it
// decides once per session which scanners scan the event's open text.

#include "ZtLogParse/VariableCallback.h"
#include "ZtParse/ScanningParserBase.h"
#include "ZtUtils/Values/Variant.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace zt {

class TokenizedDeviceSet;

class ScanningParserState : public lumivane::ScanStateCallbacks {
public:
    enum ScanDecision : uint32_t { UNDECIDED = 0, ALL_SCANNERS = 1, SELECTED_SCANNERS = 2, NO_SCAN = 3 };

    static constexpr char const DEVICE_TYPE_KEY[] = "device.type";
    static constexpr char const MESSAGE_ID_KEY[] = "msg.id";

    /// A null set: parsed ranges are always kept, requested ranges scanned, the open text never.
    explicit ScanningParserState(std::shared_ptr<TokenizedDeviceSet const> deviceSet);
    ~ScanningParserState() override = default;

    /// Subscribes the scanner's callbacks to the device type and message id and numbers the scanner.
    void init(ScanningParserBase& scanner, ScannerMetaCallbacks& callbacks);
    /// Resets the per-session fields the first time a session id is seen.
    void doSessionInit(uint64_t sessionId);
    void handleMeta(char const* key, Variant const& value);

    // ----- the log parser's side -----
    /// A value's source text that became meta; later scanners skip it. Whether it was new.
    bool consumeParsedRange(TextRange const& range) override;
    /// A variable's value to be scanned by the scanner type (ALL: every scanner but parse rules).
    void requestPostSessionScan(lumivane::ScannerType type, TextRange const& range) override;

    Variant const& currentDeviceType() const { return _deviceType; }
    bool messageIdSeen() const { return _messageIdSeen; }
    ScanDecision scanDecision() const { return _scanDecision; }

    /// The parts of the payload outside every parsed range, computed once per session.
    TextRanges const& getOpenRanges(TextRange const& payload);
    /// Adds the value text through the callbacks unless its position (or, by value, its text) was
    /// already added this session, by any scanner under any key.
    void addDeduplicatedMeta(ScannerMetaCallbacks& callbacks, uint32_t key, TextRange const& position,
                             TextRange const& value, bool byValue);
    /// One scanner's post-session scan: its requested ranges, then the open text if selected.
    void doPostSessionParse(PacketData const& packet, ScanningParserBase& scanner, lumivane::ScannerType type);

private:
    bool trackDuplicates(TextRanges& list, TextRange const& position, TextRange const& value, bool byValue);
    void doPostSessionVariableScans(PacketData const& packet, ScanningParserBase& scanner,
                                    lumivane::ScannerType type);
    void scanPayloadRanges(PacketData const& packet, ScanningParserBase& scanner, TextRanges const& ranges);
    void decide();
    void enableScanners(Variant const& device, std::unordered_set<std::string> const& names);

    std::shared_ptr<TokenizedDeviceSet const> _deviceSet;
    uint64_t _sessionId = 0;
    bool _messageIdSeen = false;
    Variant _deviceType;
    TextRanges _metaValues;
    TextRanges _metaRanges;
    TextRanges _parsedRanges;
    bool _parsedRangesSorted = false;
    TextRanges _openRanges;
    bool _openRangesValid = false;
    ScanDecision _scanDecision = UNDECIDED;
    std::vector<ScanningParserBase*> _scanners;
    std::map<std::string, std::size_t> _scannerIndex;
    std::map<Variant, std::vector<std::size_t>> _deviceScanners;
    std::map<lumivane::ScannerType, TextRanges> _postSessionScans;
};

} // namespace zt
