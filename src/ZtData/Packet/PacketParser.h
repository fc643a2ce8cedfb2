#pragma once

// The interface of one layer of the packet parser chain. A layer decodes its header at the packet's
// payload position, moves the position past it and names the protocol number that selects the next
// layer. Layers never throw on captured data: one that cannot go on adds packet flag 2 (short header
// or fragment) or 4 (malformed or unknown) and returns false.
//
// A parser keeps the state of the last frame it decoded (token values refer into it), so one
// instance decodes one frame at a time.

#include "ZtData/Language/Language.h"
#include "ZtData/Packet/PacketOffset.h"
#include "ZtUtils/Values/ZtVariant.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zt {

class PacketData;
class TokenValues;
struct PacketParseOutput;

class PacketParser {
public:
    using Children = std::map<uint32_t, PacketParser*>;

    // Options word of the decoder; every user decodes leniently.
    enum : uint32_t { OPTION_LENIENT = 1 };
    static constexpr uint32_t NO_PROTOCOL = 0xFFFFFFFF;

    // One (parent name, protocol number) pair under which a parser hangs.
    struct Dependency {
        char const* parent;
        uint32_t protocol;
    };

    PacketParser(LanguagePtr language, uint32_t options);
    PacketParser(PacketParser const&) = delete;
    PacketParser& operator=(PacketParser const&) = delete;
    virtual ~PacketParser();

    virtual std::string getName() const = 0;
    virtual std::string getDescription() const = 0;
    virtual uint32_t getMinSize() const = 0;
    virtual uint32_t getFields() const = 0;
    // Registers the parser's tokens; called once, by the parser's own constructor.
    virtual void addLanguageTokens();
    // 0 root, 1 link, 2 network, 3 carried by a network layer.
    virtual uint32_t getLayer() const = 0;
    // The index-th (parent, protocol) pair; false after the last.
    virtual bool getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const;
    // Decodes this layer; true when the walk may go on. `offsets` may be null; `previous` is the
    // layer below (null for the root).
    virtual bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output,
                       std::vector<PacketOffset>* offsets, PacketParser const* previous) = 0;
    // The protocol number that selects the next parser; NO_PROTOCOL for none.
    virtual uint32_t getParseProtocol() const;
    // The layer's two addresses (IPv4 addresses, TCP or UDP ports); false when it has none.
    virtual bool getParseAddresses(uint32_t& first, uint32_t& second) const;
    // The child registered under getParseProtocol(), or null.
    virtual PacketParser* nextParser() const;

    // False when the protocol number is taken already.
    bool addChild(uint32_t protocol, PacketParser* child);
    Children const& children() const { return _children; }
    uint32_t options() const { return _options; }
    bool lenient() const { return (_options & OPTION_LENIENT) != 0; }
    LanguagePtr const& language() const { return _language; }

protected:
    // Mark the packet (flag 2: a header shorter than its fields; flag 4: malformed) and end the walk.
    static bool failShort(PacketData& packet);
    static bool failMalformed(PacketData& packet);
    // The child under `protocol`, or null; NO_PROTOCOL gives null.
    PacketParser* childFor(uint32_t protocol) const;
    // getDependency over a fixed table.
    static bool dependencyAt(std::span<Dependency const> table, uint32_t index, std::string& parent,
                             uint32_t& protocol);
    // Registers a packet token: level IndexNone, description translated, threshold 1.0, values up
    // to 256 bytes; the existing token when the key is known.
    LanguageTokenPtr registerToken(char const* key, ZtVariantFormat format, char const* description);
    // Appends an offset `at` bytes past the payload position, when offsets are wanted.
    static void addOffset(std::vector<PacketOffset>* offsets, char const* name, PacketData const& packet,
                          std::size_t at, uint32_t length);
    static void addOffset(std::vector<PacketOffset>* offsets, char const* name, PacketData const& packet,
                          std::size_t at, uint32_t length, std::string value);

private:
    Children _children;
    uint32_t _options;
    LanguagePtr _language;
};

} // namespace zt
