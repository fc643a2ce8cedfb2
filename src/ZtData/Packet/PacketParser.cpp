#include "ZtData/Packet/PacketParser.h"

#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/PacketData.h"

namespace zt {

PacketParser::PacketParser(LanguagePtr language, uint32_t options) : _options(options), _language(std::move(language))
{
}

PacketParser::~PacketParser() = default;

void PacketParser::addLanguageTokens() {}

bool PacketParser::getDependency(uint32_t, std::string&, uint32_t&) const
{
    return false;
}

uint32_t PacketParser::getParseProtocol() const
{
    return NO_PROTOCOL;
}

bool PacketParser::getParseAddresses(uint32_t&, uint32_t&) const
{
    return false;
}

PacketParser* PacketParser::nextParser() const
{
    return childFor(getParseProtocol());
}

bool PacketParser::addChild(uint32_t protocol, PacketParser* child)
{
    return _children.emplace(protocol, child).second;
}

bool PacketParser::failShort(PacketData& packet)
{
    packet.addFlags(PacketData::FLAGS_PARTIAL);
    return false;
}

bool PacketParser::failMalformed(PacketData& packet)
{
    packet.addFlags(PacketData::FLAGS_CORRUPT);
    return false;
}

PacketParser* PacketParser::childFor(uint32_t protocol) const
{
    if (protocol == NO_PROTOCOL)
        return nullptr;
    auto const it = _children.find(protocol);
    return it == _children.end() ? nullptr : it->second;
}

bool PacketParser::dependencyAt(std::span<Dependency const> table, uint32_t index, std::string& parent,
                                uint32_t& protocol)
{
    if (index >= table.size())
        return false;
    parent = table[index].parent;
    protocol = table[index].protocol;
    return true;
}

LanguageTokenPtr PacketParser::registerToken(char const* key, ZtVariantFormat format, char const* description)
{
    return _language->addToken(LanguageKey(key), format, fi18n(description), LanguageToken::IndexNone, 0, 0, 0, 0,
                               0, LanguageToken::none, 1.0, 256);
}

void PacketParser::addOffset(std::vector<PacketOffset>* offsets, char const* name, PacketData const& packet,
                             std::size_t at, uint32_t length)
{
    if (offsets)
        AddPacketOffset(*offsets, name, static_cast<uint32_t>(packet.getPayloadPos() + at), length);
}

void PacketParser::addOffset(std::vector<PacketOffset>* offsets, char const* name, PacketData const& packet,
                             std::size_t at, uint32_t length, std::string value)
{
    if (offsets)
        offsets->push_back(
            PacketOffset{name, static_cast<uint32_t>(packet.getPayloadPos() + at), length, std::move(value)});
}

} // namespace zt
