#pragma once

// The settings of the log scanners and the word tokenizer, parsed from the log parsers node's
// "token.*" values, and the device list in the form the shared scan state consults once per event.
// Immutable once built; parse workers share it read-only.

#include "ZtUtils/Values/Variant.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

namespace zt {

class TokenizedDeviceSet;

/// Device type (Text, ASCII case ignored) to scanner names; an empty set selects every scanner.
using TokenizedDeviceMap = std::map<Variant, std::unordered_set<std::string>>;

class TokenizerConfiguration {
public:
    /// Refuses lengths the tokenizer cannot run with, a maximum below the minimum included.
    TokenizerConfiguration(TokenizedDeviceMap devices, uint16_t ctypeMask, uint64_t minTokenLength,
                           uint64_t maxTokenLength, bool unicode, bool deduplicate);

    /// The log parsers node's defaults: "unknown", "alpha", 3 to 255, unicode, deduplicate.
    static TokenizerConfiguration const& defaults();

    /// "token.device.types": items split at ',', each "device" or "device:scanner".
    static TokenizedDeviceMap parseDeviceList(std::string const& text);
    /// "token.char.classes": alpha, digit, space, punct split at ',' or '|'.
    static uint16_t parseCTypeMask(std::string const& text);
    /// The word-length rules, as validators of "token.min.length" and "token.max.length" apply them
    /// together: minimum at least 1, maximum at most 255 and not below the minimum.
    static void checkTokenLengths(uint64_t minTokenLength, uint64_t maxTokenLength);

    TokenizedDeviceMap devices;
    uint16_t ctypeMask;
    uint64_t minTokenLength;
    uint64_t maxTokenLength;
    bool unicode;
    std::shared_ptr<TokenizedDeviceSet const> deviceSet;
};

class TokenizedDeviceSet {
public:
    /// (found, number of scanner names, the names).
    struct Lookup {
        bool found = false;
        std::size_t count = 0;
        std::unordered_set<std::string> const* names = nullptr;
    };

    static Variant const DEVICE_UNKNOWN;
    static Variant const DEVICE_WILDCARD;

    static std::shared_ptr<TokenizedDeviceSet const> makeShared(TokenizedDeviceMap const& devices, bool deduplicate);
    virtual ~TokenizedDeviceSet() = default;
    // The lookups point into this object's own map.
    TokenizedDeviceSet(TokenizedDeviceSet const&) = delete;
    TokenizedDeviceSet& operator=(TokenizedDeviceSet const&) = delete;

    /// Never inserts the device.
    Lookup isDeviceEnabled(Variant const& device) const;

    TokenizedDeviceMap devices;
    Lookup unknownEntry;
    Lookup wildcardEntry;
    bool noDevices = false;
    bool unknownAllParsers = false;
    bool unknownSomeParsers = false;
    bool wildcardAllParsers = false;
    bool wildcardSomeParsers = false;
    bool deduplicate = true;

protected:
    TokenizedDeviceSet(TokenizedDeviceMap devices, bool deduplicate);
};

} // namespace zt
