#include "ZtData/Packet/Packet80211.h"

#include "ZtCore/ZtI18n.h"

namespace zt {

Packet80211::Packet80211(LanguagePtr language, uint32_t options) : PacketParser(std::move(language), options) {}

std::string Packet80211::getDescription() const
{
    return fi18n("Wireless 802.11 Protocol");
}

bool Packet80211::getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const
{
    if (index != 0)
        return false;
    parent = "root";
    protocol = getWirelessMedium();
    return true;
}

bool Packet80211::parse(PacketData&, TokenValues&, PacketParseOutput&, std::vector<PacketOffset>*, PacketParser const*)
{
    return false;
}

std::string Packet80211Radio::getDescription() const
{
    return fi18n("Wireless 802.11 Protocol with Radiotap headers");
}

std::string Packet80211AvsRadio::getDescription() const
{
    return fi18n("Wireless 802.11 Protocol with AVS radio headers");
}

std::string Packet80211PpiRadio::getDescription() const
{
    return fi18n("Wireless 802.11 Protocol with CACE PPI headers");
}

std::string Packet80211PrismRadio::getDescription() const
{
    return fi18n("Wireless 802.11 frame with Prism II radio header");
}

} // namespace zt
