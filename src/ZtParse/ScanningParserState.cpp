#include "ZtParse/ScanningParserState.h"

#include "ZtCore/Assert.h"
#include "ZtParse/TokenizerConfiguration.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zt {

namespace {

// Position order: smaller begin first, then smaller end.
bool positionLess(TextRange const& a, TextRange const& b)
{
    return a.begin() != b.begin() ? a.begin() < b.begin() : a.end() < b.end();
}

bool samePosition(TextRange const& a, TextRange const& b)
{
    return a.begin() == b.begin() && a.end() == b.end();
}

std::string_view contentOf(TextRange const& range)
{
    return {range.begin(), static_cast<std::size_t>(range.size())};
}

bool contentLess(TextRange const& a, TextRange const& b)
{
    return contentOf(a) < contentOf(b);
}

} // namespace

ScanningParserState::ScanningParserState(std::shared_ptr<TokenizedDeviceSet const> deviceSet)
    : _deviceSet(std::move(deviceSet))
{
}

void ScanningParserState::init(ScanningParserBase& scanner, ScannerMetaCallbacks& callbacks)
{
    callbacks.registerMetaCallback(DEVICE_TYPE_KEY, ztText, &scanner);
    callbacks.registerMetaCallback(MESSAGE_ID_KEY, ztText, &scanner);
    _scannerIndex[scanner.getName()] = _scanners.size();
    _scanners.push_back(&scanner);
}

void ScanningParserState::doSessionInit(uint64_t sessionId)
{
    if (sessionId == _sessionId) {
        return;
    }
    _sessionId = sessionId;
    _scanDecision = UNDECIDED;
    _messageIdSeen = false;
    _deviceType.reset();
    _metaValues.clear();
    _metaRanges.clear();
    _parsedRanges.clear();
    _openRanges.clear();
    _postSessionScans.clear();
    _parsedRangesSorted = false;
    _openRangesValid = false;
}

void ScanningParserState::handleMeta(char const* key, Variant const& value)
{
    if (key == nullptr) {
        return;
    }
    if (std::strcmp(key, DEVICE_TYPE_KEY) == 0) {
        if (_deviceType.isUndefined()) {
            _deviceType = value;
        }
    } else if (std::strcmp(key, MESSAGE_ID_KEY) == 0) {
        _messageIdSeen = true;
    }
}

bool ScanningParserState::consumeParsedRange(TextRange const& range)
{
    if (range.empty() || (_deviceSet && !_deviceSet->deduplicate)) {
        return false;
    }
    _parsedRangesSorted = false;
    _openRangesValid = false;
    return trackDuplicates(_parsedRanges, range, range, false);
}

void ScanningParserState::requestPostSessionScan(lumivane::ScannerType type, TextRange const& range)
{
    _postSessionScans[type].push_back(range);
}

TextRanges const& ScanningParserState::getOpenRanges(TextRange const& payload)
{
    if (!_parsedRangesSorted) {
        std::sort(_parsedRanges.begin(), _parsedRanges.end(), positionLess);
        _parsedRangesSorted = true;
    }
    if (!_openRangesValid) {
        _openRangesValid = true;
        _openRanges.clear();
        char const* cursor = payload.begin();
        for (auto const& parsed : _parsedRanges) {
            if (parsed.begin() < payload.begin() || parsed.end() > payload.end()) {
                continue;
            }
            if (cursor < parsed.begin()) {
                _openRanges.emplace_back(cursor, parsed.begin());
            }
            if (cursor < parsed.end()) {
                cursor = parsed.end();
            }
        }
        if (cursor < payload.end()) {
            _openRanges.emplace_back(cursor, payload.end());
        }
    }
    return _openRanges;
}

bool ScanningParserState::trackDuplicates(TextRanges& list, TextRange const& position, TextRange const& value,
                                          bool byValue)
{
    if (byValue) {
        auto const at = std::lower_bound(_metaValues.begin(), _metaValues.end(), value, contentLess);
        if (at != _metaValues.end() && contentOf(*at) == contentOf(value)) {
            return false;
        }
        _metaValues.insert(at, position);
        return true;
    }
    auto const at = std::lower_bound(list.begin(), list.end(), position, positionLess);
    if (at != list.end() && samePosition(*at, position)) {
        return false;
    }
    list.insert(at, position);
    return true;
}

void ScanningParserState::addDeduplicatedMeta(ScannerMetaCallbacks& callbacks, uint32_t key,
                                              TextRange const& position, TextRange const& value, bool byValue)
{
    if (trackDuplicates(_metaRanges, position, value, byValue)) {
        callbacks(key, value);
    }
}

void ScanningParserState::doPostSessionParse(PacketData const& packet, ScanningParserBase& scanner,
                                             lumivane::ScannerType type)
{
    doPostSessionVariableScans(packet, scanner, type);
    if (!_deviceSet) {
        return;
    }
    if (_scanDecision == UNDECIDED) {
        decide();
    }
    if (_scanDecision == ALL_SCANNERS || (_scanDecision == SELECTED_SCANNERS && scanner.isSessionActive())) {
        scanner.scanPacket(packet);
    }
}

void ScanningParserState::doPostSessionVariableScans(PacketData const& packet, ScanningParserBase& scanner,
                                                     lumivane::ScannerType type)
{
    using lumivane::ScannerType;
    if (type == ScannerType::NONE || _postSessionScans.empty()) {
        return;
    }
    ZtAssert(type < ScannerType::ALL);
    if (type != ScannerType::PARSE_RULES) {
        if (auto const all = _postSessionScans.find(ScannerType::ALL); all != _postSessionScans.end()) {
            scanPayloadRanges(packet, scanner, all->second);
        }
    }
    if (auto const own = _postSessionScans.find(type); own != _postSessionScans.end()) {
        scanPayloadRanges(packet, scanner, own->second);
    }
}

void ScanningParserState::scanPayloadRanges(PacketData const& packet, ScanningParserBase& scanner,
                                            TextRanges const& ranges)
{
    for (auto const& range : ranges) {
        // An empty request stands for the whole open text.
        if (range.empty()) {
            scanner.scanPacket(packet);
        }
    }
    scanner.scanPacketRanges(packet, ranges);
    scanner.setSessionRejected();
}

void ScanningParserState::decide()
{
    TokenizedDeviceSet const& set = *_deviceSet;
    if (set.wildcardAllParsers || (set.unknownAllParsers && !_messageIdSeen)) {
        _scanDecision = ALL_SCANNERS;
        return;
    }
    if (set.noDevices) {
        _scanDecision = NO_SCAN;
    } else {
        auto const lookup = set.isDeviceEnabled(_deviceType);
        if (!lookup.found) {
            _scanDecision = NO_SCAN;
        } else if (lookup.count > 0) {
            _scanDecision = SELECTED_SCANNERS;
            enableScanners(_deviceType, *lookup.names);
        } else {
            _scanDecision = ALL_SCANNERS;
        }
    }
    if (_scanDecision == ALL_SCANNERS) {
        return;
    }
    if (!_messageIdSeen && set.unknownSomeParsers && _deviceType.compare(TokenizedDeviceSet::DEVICE_UNKNOWN) != 0) {
        enableScanners(TokenizedDeviceSet::DEVICE_UNKNOWN, *set.unknownEntry.names);
        _scanDecision = SELECTED_SCANNERS;
    }
    if (set.wildcardSomeParsers) {
        enableScanners(TokenizedDeviceSet::DEVICE_WILDCARD, *set.wildcardEntry.names);
        _scanDecision = SELECTED_SCANNERS;
    }
}

void ScanningParserState::enableScanners(Variant const& device, std::unordered_set<std::string> const& names)
{
    auto entry = _deviceScanners.find(device);
    if (entry == _deviceScanners.end()) {
        std::vector<std::size_t> numbers;
        for (auto const& name : names) {
            if (auto const known = _scannerIndex.find(name); known != _scannerIndex.end()) {
                numbers.push_back(known->second);
            }
        }
        entry = _deviceScanners.emplace(device, std::move(numbers)).first;
    }
    for (auto const number : entry->second) {
        _scanners[number]->setSessionActive();
    }
}

} // namespace zt
