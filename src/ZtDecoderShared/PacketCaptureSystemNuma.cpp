// The NUMA placement of the capture system's pools and threads, from the "numa.bindings" text.

#include "ZtDecoderShared/PacketCaptureSystem.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Threads/NUMA.h"

#include <cctype>
#include <limits>

namespace zt {
namespace {

/// A signed 32-bit decimal at the start of the text: leading blanks and one sign, then at least
/// one digit; the rest is ignored. False for no number or one that does not fit.
bool readLeadingInt(std::string const& text, int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t magnitude = 0;
    std::size_t digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > int64_t(std::numeric_limits<int32_t>::max()) + 1) {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    int64_t const signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    value = static_cast<int32_t>(signedValue);
    return true;
}

} // namespace

PacketCaptureSystem::NUMABindings::Host PacketCaptureSystem::NUMABindings::Host::current()
{
    Host host;
    host.available = NUMAAvailable();
    host.highestNode = host.available ? NUMAMaxNode() : 0;
    host.interfaceNode = [](std::string const& name) { return NUMAInterfaceNode(name.c_str()); };
    return host;
}

PacketCaptureSystem::NUMABindings::NUMABindings()
{
    Host const host = Host::current();
    numaAvailable = host.available;
    highestNode = host.highestNode;
}

PacketCaptureSystem::NUMABindings::NUMABindings(std::string const& interfaceName, CaptureMode mode,
                                                std::string const& params)
{
    build(Host::current(), interfaceName, mode, params);
}

PacketCaptureSystem::NUMABindings::NUMABindings(Host const& host, std::string const& interfaceName, CaptureMode mode,
                                                std::string const& params)
{
    build(host, interfaceName, mode, params);
}

void PacketCaptureSystem::NUMABindings::build(Host const& host, std::string const& interfaceName, CaptureMode mode,
                                              std::string const& params)
{
    numaAvailable = host.available;
    highestNode = host.highestNode;

    StringParams parsed;
    try {
        parsed.parse(params);
    } catch (Exception const& e) {
        // A text that cannot be read binds nothing; the service runs unbound.
        Log::log(LogLevel::Warning, "Packet",
                 fi18n("Ignored the following NUMA parameters with invalid values: ") + params + " (" + e.message() +
                     ")");
        return;
    }

    int32_t interfaceNode = -1;
    try {
        if (host.interfaceNode) {
            interfaceNode = host.interfaceNode(interfaceName);
        }
    } catch (Exception const& e) {
        Log::log(LogLevel::Warning, "Packet",
                 fi18n("Failed to get NUMA node for interface %1%: %2%", interfaceName, e.message()));
        interfaceNode = -1;
    }

    if (parsed.exists("default")) {
        if (interfaceNode < 0) {
            Log::log(LogLevel::Debug, "Utils",
                     fi18n("Failed to use 'default' NUMA param, %1% has no NUMA value", interfaceName));
        } else {
            packetPool = sessionPool = captureWorks = assemblerWorks = packetExportWork = sortWorks =
                collectionIdWork = interfaceNode;
            if (highestNode > 0) {
                int32_t const other = interfaceNode == 0 ? 1 : 0;
                packetWriteWork = sessionWriteWork = parseWorks = other;
            }
        }
    }

    struct Key {
        char const* name;
        int32_t NUMABindings::*field;
    };
    static constexpr Key KEYS[] = {
        {"pp", &NUMABindings::packetPool},           {"sp", &NUMABindings::sessionPool},
        {"cw", &NUMABindings::captureWorks},         {"aw", &NUMABindings::assemblerWorks},
        {"pew", &NUMABindings::packetExportWork},    {"psw", &NUMABindings::sortWorks},
        {"pww", &NUMABindings::packetWriteWork},     {"sww", &NUMABindings::sessionWriteWork},
        {"sew", &NUMABindings::sessionCorrelateWork}, {"siw", &NUMABindings::sessionIndexWork},
        {"ssw", &NUMABindings::sessionStreamWork},   {"sexw", &NUMABindings::sessionExportWork},
        {"pwrite", &NUMABindings::processWriteWork}, {"pread", &NUMABindings::processReadWork},
        {"pw", &NUMABindings::parseWorks},
    };

    std::string unknown;
    std::string invalid;
    for (auto const& [name, text] : parsed) {
        if (name == "default") {
            continue;
        }
        int32_t node = 0;
        if (!readLeadingInt(text, node) || node < -1 || node > highestNode) {
            if (!invalid.empty()) {
                invalid += ";";
            }
            invalid += name + "=" + text;
            continue;
        }
        int32_t NUMABindings::*field = nullptr;
        for (Key const& key : KEYS) {
            if (name == key.name) {
                field = key.field;
                break;
            }
        }
        if (field == nullptr && name == "sidw" && mode == CaptureMode::NETWORK) {
            field = &NUMABindings::sessionIdWork;
        }
        if (field == nullptr && name == "cidw" && mode == CaptureMode::LOGS) {
            field = &NUMABindings::collectionIdWork;
        }
        if (field == nullptr) {
            if (!unknown.empty()) {
                unknown += ",";
            }
            unknown += name;
            continue;
        }
        this->*field = node;
    }

    if (!unknown.empty()) {
        Log::log(LogLevel::Warning, "Packet", fi18n("Ignored the following unknown NUMA parameters: ") + unknown);
    }
    if (!invalid.empty()) {
        Log::log(LogLevel::Warning, "Packet",
                 fi18n("Ignored the following NUMA parameters with invalid values: ") + invalid);
    }
}

} // namespace zt
