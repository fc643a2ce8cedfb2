#pragma once

// A network, application or collection rule definition read into a record: its texts and the
// action word whose bits end up in packet actions and session flags.

#include <cstdint>
#include <string>

namespace zt {

struct AppRuleStats;

class PacketRuleHelp {
public:
    enum : uint64_t {
        KEEP = 0x1,
        FILTER = 0x2,
        ASSEMBLE = 0x4,
        ALERT = 0x8,
        DISABLE = 0x10,
        APPMETA = 0x20,
        NETWORKMETA = 0x40,
        ASSEMTEST = 0x80,
        NOINDEX = 0x100,
        TRUNCATE = 0x200,
        STAT = 0x400,
        TRUNCATE_SIZE = 0x800,
        SKIPEXPORT = 0x1000,
        TRANSIENT = 0x800000,
        NOTIFY = 0x1000000,
        FORWARD = 0x2000000,
        REALTIME = 0x4000000,
        STREAM = 0x8000000,
        COLLECTION = 0x10000000,
        DISPOSITION = KEEP | FILTER | TRUNCATE | TRUNCATE_SIZE,
    };

    PacketRuleHelp() = default;
    PacketRuleHelp(uint32_t id, std::string const& definition);
    PacketRuleHelp(uint32_t id, std::string const& definition, AppRuleStats& stats);
    PacketRuleHelp(PacketRuleHelp const&) = default;
    PacketRuleHelp& operator=(PacketRuleHelp const&) = default;

    void parse(std::string const& definition);

    uint32_t id = 0;
    std::string name;
    std::string rule;
    std::string ruleError;
    uint32_t order = 0;
    uint64_t flags = 0;
    std::string alert;
    uint32_t severity = 3;
    std::string stat[3];
    std::string threshold;
    std::string key;
    std::string timeWindow;
    std::string collection;
    uint32_t truncateSize = 0;
    std::string uuid;
    std::string version;
    AppRuleStats* statistics = nullptr;
};

} // namespace zt
