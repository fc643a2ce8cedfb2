#pragma once

// 802.11 frames, plain and behind the Radiotap, AVS, PPI and Prism radio headers. Each class hangs
// under the root by its own medium.
// Placeholder: the classes take their place in the parser tree (names, media, the IPv4 and IPv6
// children) but do not decode frames yet; a wireless frame ends the walk without a flag.

#include "ZtData/Packet/PacketParser.h"

namespace zt {

class Packet80211 : public PacketParser {
public:
    Packet80211(LanguagePtr language, uint32_t options);

    std::string getName() const override { return "802.11"; }
    std::string getDescription() const override;
    uint32_t getMinSize() const override { return 34; }
    uint32_t getFields() const override { return 4; }
    uint32_t getLayer() const override { return 1; }
    // Index 0: the root, under this class's medium.
    bool getDependency(uint32_t index, std::string& parent, uint32_t& protocol) const override;
    bool parse(PacketData& packet, TokenValues& values, PacketParseOutput& output, std::vector<PacketOffset>* offsets,
               PacketParser const* previous) override;
    // The medium under which the class hangs below the root.
    virtual uint32_t getWirelessMedium() const { return 6; }
};

// Names stay untranslated: the parser tree links parents by name.
class Packet80211Radio : public Packet80211 {
public:
    using Packet80211::Packet80211;
    std::string getName() const override { return "802.11 Radiotap"; }
    std::string getDescription() const override;
    uint32_t getMinSize() const override { return 42; }
    uint32_t getWirelessMedium() const override { return 7; }
};

class Packet80211AvsRadio : public Packet80211 {
public:
    using Packet80211::Packet80211;
    std::string getName() const override { return "802.11 AVS Radio"; }
    std::string getDescription() const override;
    uint32_t getMinSize() const override { return 98; }
    uint32_t getWirelessMedium() const override { return 8; }
};

class Packet80211PpiRadio : public Packet80211 {
public:
    using Packet80211::Packet80211;
    std::string getName() const override { return "802.11 PPI Radio"; }
    std::string getDescription() const override;
    uint32_t getMinSize() const override { return 42; }
    uint32_t getWirelessMedium() const override { return 9; }
};

class Packet80211PrismRadio : public Packet80211 {
public:
    using Packet80211::Packet80211;
    std::string getName() const override { return "802.11 Prism Radio"; }
    std::string getDescription() const override;
    uint32_t getMinSize() const override { return 178; }
    uint32_t getWirelessMedium() const override { return 10; }
};

} // namespace zt
