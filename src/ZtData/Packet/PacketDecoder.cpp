#include "ZtData/Packet/PacketDecoder.h"

#include "ZtCore/Assert.h"
#include "ZtData/Packet/Packet80211.h"
#include "ZtData/Packet/PacketERSPAN.h"
#include "ZtData/Packet/PacketEtherIP.h"
#include "ZtData/Packet/PacketEthernet.h"
#include "ZtData/Packet/PacketGRE.h"
#include "ZtData/Packet/PacketHDLC.h"
#include "ZtData/Packet/PacketIP.h"
#include "ZtData/Packet/PacketIPv6.h"
#include "ZtData/Packet/PacketIpsecAh.h"
#include "ZtData/Packet/PacketRaw.h"
#include "ZtData/Packet/PacketRoot.h"
#include "ZtData/Packet/PacketSLL.h"
#include "ZtData/Packet/PacketTCP.h"
#include "ZtData/Packet/PacketUDP.h"
#include "ZtData/Packet/PacketVXLAN.h"
#include "ZtData/Packet/PacketZt.h"
#include "ZtData/Records/PacketData.h"

#include <map>
#include <string>

namespace zt {

namespace {

// The layer's own parse and next parser, bound statically: the common layers skip the interface.
template <class Layer>
PacketParser* InvokePacketParse(PacketParser* parser, PacketData& packet, TokenValues& values,
                                PacketParseOutput& output, std::vector<PacketOffset>* offsets,
                                PacketParser const* previous)
{
    auto* const layer = static_cast<Layer*>(parser);
    if (!layer->Layer::parse(packet, values, output, offsets, previous))
        return nullptr;
    return layer->Layer::nextParser();
}

} // namespace

PacketDecoder::PacketDecoder(uint32_t options)
    : _language(std::make_shared<Language>()),
      _root(std::make_unique<PacketRoot>(_language, options)),
      _ethernet(std::make_unique<PacketEthernet>(_language, options)),
      _options(options)
{
    std::vector<PacketParser*> all{_root.get()};

    auto add = [&](auto parser) {
        auto* const raw = parser.get();
        addParser(std::move(parser));
        return raw;
    };
    add(std::make_unique<PacketRaw>(_language, options));
    all.push_back(_ethernet.get());
    add(std::make_unique<PacketZt>(_language, options));
    add(std::make_unique<PacketHDLC>(_language, options));
    add(std::make_unique<Packet80211Radio>(_language, options));
    add(std::make_unique<Packet80211AvsRadio>(_language, options));
    add(std::make_unique<Packet80211PpiRadio>(_language, options));
    add(std::make_unique<Packet80211PrismRadio>(_language, options));
    add(std::make_unique<Packet80211>(_language, options));
    add(std::make_unique<PacketSLL>(_language, options));
    auto* const ipv4 = _ipv4 = add(std::make_unique<PacketIP>(_language, options));
    auto* const ipv6 = add(std::make_unique<PacketIPv6>(_language, options));
    _ethernet->setNetworkParsers(ipv4, ipv6);
    auto* const vxlan = add(std::make_unique<PacketVXLAN>(_language, options, _ethernet.get()));
    add(std::make_unique<PacketGRE>(_language, options));
    add(std::make_unique<PacketERSPAN>(_language, options));
    add(std::make_unique<PacketEtherIP>(_language, options));
    auto* const tcp = _tcp = add(std::make_unique<PacketTCP>(_language, options));
    auto* const udp = _udp = add(std::make_unique<PacketUDP>(_language, options, vxlan));
    ipv4->setTransportParsers(tcp, udp);
    add(std::make_unique<PacketIpsecAh>(_language, options));

    for (auto const& parser : _parsers)
        all.push_back(parser.get());

    _values.reset(*_language, 1);

    std::map<std::string, PacketParser*> byName;
    for (auto* parser : all) {
        bool const succeeded = byName.emplace(parser->getName(), parser).second;
        ZtAssert(succeeded);
    }
    for (auto* parser : all) {
        std::string parent;
        uint32_t protocol = 0;
        for (uint32_t index = 0; parser->getDependency(index, parent, protocol); ++index) {
            auto const it = byName.find(parent);
            ZtAssert(it != byName.end());
            bool const succeeded = it->second->addChild(protocol, parser);
            ZtAssert(succeeded);
        }
    }
    // The root picks by medium among the parsers that hang under it.
    for (auto const& [medium, parser] : _root->children())
        _root->setMediumParser(medium, parser);
}

PacketDecoder::~PacketDecoder() = default;

void PacketDecoder::addParser(std::unique_ptr<PacketParser> parser)
{
    _parsers.push_back(std::move(parser));
}

void PacketDecoder::updateTokens()
{
    ZtAssert(this->_language != nullptr);
    _values.updateTokens(*_language, 0);
}

TokenValues& PacketDecoder::parse(PacketData* packetPtr, PacketParseOutput* outputPtr,
                                  std::vector<PacketOffset>* offsets)
{
    PacketData& packet = *packetPtr;
    PacketParseOutput& output = *outputPtr;
    // The whole frame: a payload cut by an earlier decode or by the caller must not shorten this one.
    packet.setPayloadOffsetAndSize(0);
    _values.clear();

    _root->parse(packet, _values, output, offsets, nullptr);
    PacketParser* next = _root->nextParser();
    PacketParser* previous = _root.get();
    uint32_t layers = 0;

    // Fast route: Ethernet, IPv4, then TCP or UDP, without the interface.
    if (next == _ethernet.get()) {
        next = InvokePacketParse<PacketEthernet>(next, packet, _values, output, offsets, previous);
        previous = _ethernet.get();
        ++layers;
        if (next == _ipv4) {
            next = InvokePacketParse<PacketIP>(next, packet, _values, output, offsets, previous);
            previous = _ipv4;
            ++layers;
            if (next == _udp) {
                next = InvokePacketParse<PacketUDP>(next, packet, _values, output, offsets, previous);
                previous = _udp;
                ++layers;
            } else if (next == _tcp) {
                next = InvokePacketParse<PacketTCP>(next, packet, _values, output, offsets, previous);
                previous = _tcp;
                ++layers;
            }
        }
    }

    for (; next != nullptr; ++layers) {
        if (layers == MAX_LAYERS) {
            // Tunnels nested this deep are not traffic; stop rather than walk the whole frame.
            packet.addFlags(PacketData::FLAGS_CORRUPT);
            break;
        }
        if (!next->parse(packet, _values, output, offsets, previous))
            break;
        previous = next;
        next = next->nextParser();
    }

    if (packet.getFlags() == 0)
        packet.addFlags(PacketData::FLAGS_COMPLETE);
    return _values;
}

} // namespace zt
