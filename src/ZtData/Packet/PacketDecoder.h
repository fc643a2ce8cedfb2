#pragma once

// Decodes captured frames into token values (for network rules), the flow fields of a
// PacketParseOutput and packet flags, through a tree of layer parsers walked from the root by
// medium. One decoder belongs to one thread; it is built once and reused for every frame.

#include "ZtData/Language/Language.h"
#include "ZtData/Packet/PacketOffset.h"
#include "ZtData/Packet/PacketParseOutput.h"
#include "ZtData/Rules/TokenValues.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zt {

class PacketData;
class PacketParser;
class PacketRoot;
class PacketEthernet;
class PacketIP;
class PacketTCP;
class PacketUDP;

class PacketDecoder {
public:
    // Layers one frame may stack (tunnels inside tunnels); a deeper frame is marked malformed.
    static constexpr uint32_t MAX_LAYERS = 32;

    explicit PacketDecoder(uint32_t options);
    PacketDecoder(PacketDecoder const&) = delete;
    PacketDecoder& operator=(PacketDecoder const&) = delete;
    ~PacketDecoder();

    // Takes ownership of a parser.
    void addParser(std::unique_ptr<PacketParser> parser);

    // Decodes one frame from the start of its data. The returned values (some refer into the
    // parsers' state) stay valid until the next parse. `output` gets the stream key, flags and
    // sequence; the packet's payload ends at the innermost decoded payload and its flags gain 2, 4,
    // or 1 when it carries none. Offsets, when wanted, are appended in decoding order.
    TokenValues& parse(PacketData* packet, PacketParseOutput* output, std::vector<PacketOffset>* offsets);

    // After tokens were added to the language (network rules), before the next parse.
    void updateTokens();
    LanguagePtr getLanguage() const { return _language; }
    TokenValues& getTokenValues() { return _values; }
    uint32_t options() const { return _options; }

private:
    LanguagePtr _language;
    std::vector<std::unique_ptr<PacketParser>> _parsers;
    TokenValues _values;
    std::unique_ptr<PacketRoot> _root;
    std::unique_ptr<PacketEthernet> _ethernet;
    // Owned through _parsers; the fast route tests for them.
    PacketIP* _ipv4 = nullptr;
    PacketTCP* _tcp = nullptr;
    PacketUDP* _udp = nullptr;
    uint32_t _options;
};

} // namespace zt
