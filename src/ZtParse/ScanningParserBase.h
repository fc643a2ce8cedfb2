#pragma once

// What every scanning parser of the log mode shares: the scanner enumeration, the meta interface a
// scanner adds meta through without knowing the parser manager, and the scanner base with its
// per-session marks and de-duplicating helpers.

#include "ZtLogParse/ScannerType.h"
#include "ZtUtils/Values/ZtVariant.h"

#include <boost/range/iterator_range_core.hpp>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace zt {

class PacketData;
class ScanningParserState;
class ScanningParserBase;
class Variant;

/// A text range of the event's payload.
using TextRange = boost::iterator_range<char const*>;
using TextRanges = std::vector<TextRange>;

class ScannerMetaCallbacks {
public:
    virtual void operator()(uint32_t key, TextRange const& value) = 0;
    virtual void operator()(uint32_t key, Variant const& value) = 0;
    virtual uint32_t registerMeta(char const* key, ZtVariantFormat format) = 0;
    /// The scanner's handleMeta and the state's then receive every item of the key.
    virtual void registerMetaCallback(char const* key, ZtVariantFormat format, ScanningParserBase* scanner) = 0;

protected:
    ~ScannerMetaCallbacks() = default;
};

class ScanningParserBase {
public:
    ScanningParserBase(std::shared_ptr<ScanningParserState> state, lumivane::ScannerType type);
    virtual ~ScanningParserBase() = default;
    ScanningParserBase(ScanningParserBase const&) = delete;
    ScanningParserBase& operator=(ScanningParserBase const&) = delete;

    virtual char const* getName() const = 0;
    virtual char const* getDescription() const = 0;
    virtual void parserInit() = 0;
    virtual void handleMeta(char const* /*key*/, Variant const& /*value*/) {}
    virtual void handleLegacyMeta() {}
    /// An override resets its own state and then calls this one.
    virtual void sessionInit(uint64_t sessionId);
    virtual void scanPacketRanges(PacketData const& packet, TextRanges const& ranges) = 0;

    ScanningParserState& sharedState() const;
    std::shared_ptr<ScanningParserState> const& sharedStatePtr() const { return _state; }
    ScannerMetaCallbacks* metaCallbacks() const { return _metaCallbacks; }
    void setMetaCallbacks(ScannerMetaCallbacks* callbacks) { _metaCallbacks = callbacks; }
    void setLegacyMetaEnabled(bool on) { _legacyMetaEnabled = on; }
    bool legacyMetaEnabled() const { return _legacyMetaEnabled; }
    lumivane::ScannerType scannerType() const { return _scannerType; }

    /// Runs this scanner's part of the post-session scan over the session's first packet.
    void parse(PacketData const& packet);
    /// Scans the parts of the packet's application payload the log parser left open.
    void scanPacket(PacketData const& packet);

    /// Adds the text unless some scanner already added meta at the same position this session.
    void addDeduplicatedMeta(uint32_t key, TextRange const& range) { addDeduplicatedMeta(key, range, range); }
    void addDeduplicatedMeta(uint32_t key, TextRange const& position, TextRange const& value);
    /// Adds the text unless the same text was already added by value this session.
    void addDeduplicatedMetaValue(uint32_t key, TextRange const& range);

    void setSessionRejected() { _sessionRejected = true; }
    void setSessionActive()
    {
        if (!_sessionRejected) {
            _sessionActive = true;
        }
    }
    bool isSessionActive() const { return _sessionActive && !_sessionRejected; }

private:
    std::shared_ptr<ScanningParserState> _state;
    bool _sessionActive = false;
    bool _sessionRejected = false;
    bool _legacyMetaEnabled = true;
    lumivane::ScannerType _scannerType;
    ScannerMetaCallbacks* _metaCallbacks = nullptr;
};

} // namespace zt
