// Pool and buffer sizing of "/decoder" ("reconfig"): sizes derived from the machine's memory and an
// operating mode, reported and, when asked, written into "/decoder/config".

#include "ZtDecoderShared/DecoderPoolSizing.h"
#include "ZtDecoderShared/DecoderTree.h"

#include "ZtCore/Log.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/MessageBind.h"
#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtUtils/Threads/NUMA.h"
#include "ZtUtils/Values/Validation.h"

#include <boost/format.hpp>

#include <algorithm>
#include <thread>

namespace zt {

namespace {

constexpr char const* RECONFIG_MODULE = "Decoder";
constexpr char const* RECONFIG_NO_NODE = "ERROR: No node found with that path";

struct ReconfigTier {
    std::uint32_t minimumGb;
    char const* sessionPool;
    char const* captureBuffer;
    char const* packetPages;
    char const* sessionPages;
};

// From the largest memory down; the first tier whose minimum the memory reaches applies.
ReconfigTier const reconfigTiers[] = {
    {120, "750000", "128 MB", "750000", "250000"}, {90, "500000", "128 MB", "500000", "200000"},
    {55, "350000", "64 MB", "200000", "50000"},    {24, "250000", "64 MB", "50000", "25000"},
    {14, "50000", "32 MB", "30000", "10000"},      {6, "20000", "16 MB", "20000", "7000"},
    {2, "5000", "8 MB", "10000", "5000"},          {0, "2000", "8 MB", "1000", "500"},
};

void reconfigSet(std::vector<PoolSetting>& settings, std::string const& key, std::string const& value)
{
    std::string const path = "/decoder/config/" + key;
    for (PoolSetting& setting : settings)
        if (setting.path == path) {
            setting.value = value;
            return;
        }
    settings.push_back({path, value});
}

} // namespace

std::uint32_t poolSizingMemoryGb(std::uint64_t memory, std::uint64_t installed)
{
    std::uint64_t const gb = memory >> 30;
    if (gb != 0)
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(gb, 0xFFFFFFFFu));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((installed >> 30) + 1, 0xFFFFFFFFu));
}

std::uint32_t poolSizingParseThreads10g(std::uint32_t cpus, std::uint32_t irqProcessors)
{
    // More interrupt processors than CPUs wrapped the difference to about four billion threads.
    std::uint32_t const n = cpus > irqProcessors ? (cpus - irqProcessors) / 2 : 0;
    return std::max<std::uint32_t>(12, std::max<std::uint32_t>(12, n) - 4);
}

std::vector<PoolSetting> poolSizingSettings(std::uint32_t memoryGb, std::string const& mode,
                                            std::uint32_t parseThreads10g)
{
    ReconfigTier const* tier = &reconfigTiers[std::size(reconfigTiers) - 1];
    for (ReconfigTier const& candidate : reconfigTiers)
        if (memoryGb >= candidate.minimumGb) {
            tier = &candidate;
            break;
        }
    std::vector<PoolSetting> settings;
    reconfigSet(settings, "assembler.session.pool", tier->sessionPool);
    reconfigSet(settings, "capture.buffer.size", tier->captureBuffer);
    reconfigSet(settings, "pool.packet.page.size", "32 KB");
    reconfigSet(settings, "pool.packet.pages", tier->packetPages);
    reconfigSet(settings, "pool.session.page.size", "8 KB");
    reconfigSet(settings, "pool.session.pages", tier->sessionPages);
    bool const ndr = mode == "ndr";
    if (ndr || mode == "10g") {
        reconfigSet(settings, "pool.packet.pages", "1000000");
        reconfigSet(settings, "pool.session.pages", "300000");
        reconfigSet(settings, "assembler.session.pool", "1000000");
        reconfigSet(settings, "numa.bindings", "default");
        if (ndr) {
            reconfigSet(settings, "packet.write.disabled", "1");
            reconfigSet(settings, "assembler.threading.enabled", "1");
            reconfigSet(settings, "parse.threads", "16");
        } else {
            reconfigSet(settings, "parse.threads", std::to_string(parseThreads10g));
        }
    } else {
        reconfigSet(settings, "parse.threads", "0");
        reconfigSet(settings, "numa.bindings", "");
    }
    return settings;
}

void DecoderFolder::registerReconfigMessage()
{
    MsgBinder::bind(
        *this, "reconfig", ROLE_DECODER,
        fi18n("Calculates optimal settings for decoder pools and buffers based on the installed hardware."),
        &DecoderFolder::reconfig,
        ParameterDescriptor<DefaultOptional<bool>>(
            "update", fi18n("If true (default is false), will automatically update the respective decoder settings, "
                            "otherwise it will just output the calculations")),
        ParameterDescriptor<DefaultOptional<std::string>>(
            "op", fi18n("The operating mode, 'normal', '10g', or 'ndr'. Default is normal."),
            std::make_shared<StringEnumValidation>("normal,10g,ndr", ',')),
        ParameterDescriptor<DefaultOptional<ByteSize>>(
            "memory", fi18n("If non-zero, will use that setting as installed physical RAM (e.g., memory=\"24 GiB\"). "
                            "This is useful for hybrids and/or all-in-one machines where the service will need to "
                            "share memory.")),
        ParameterDescriptor<PipeArgumentTag>());
}

std::string DecoderFolder::reconfig(bool update, std::string const& mode, ByteSize& memory, ChannelNodePtr channel)
{
    std::uint64_t used = 0;
    std::uint64_t installed = 0;
    if ((static_cast<std::uint64_t>(memory) >> 30) == 0)
        getSystemMemory(used, installed);
    std::uint32_t const memoryGb = poolSizingMemoryGb(memory, installed);
    Log::log(LogLevel::Debug, RECONFIG_MODULE,
             (boost::format("Decoder reconfig reports memory of %1% GB") % memoryGb).str());
    bool const ndr = mode == "ndr";
    std::uint32_t const threads10g =
        mode == "10g" ? poolSizingParseThreads10g(std::max(1u, std::thread::hardware_concurrency()),
                                                  getNumberOfIRQProcessors())
                      : 0;
    std::vector<PoolSetting> settings = poolSizingSettings(memoryGb, mode, threads10g);

    if (update) {
        ServerManagerPtr const root = getRoot(true);
        std::vector<ConfigNodePtr> nodes;
        // Every value is checked against its key before any is written: a refused value changes
        // nothing, rather than leaving some settings of the set written and the rest not.
        for (PoolSetting const& setting : settings) {
            ConfigNodePtr const node = root->getConfigPath(setting.path, false);
            nodes.push_back(node);
            if (!node)
                continue;
            if (setting.value.size() > node->getMaxLength())
                ThrowException(Exception(fi18n("The length of the value (%1%) exceeds the maximum allowed length "
                                               "(%2%) for %3%",
                                               setting.value.size(), node->getMaxLength(), setting.path),
                                         RECONFIG_MODULE, 1),
                               __PRETTY_FUNCTION__, __LINE__);
            try {
                // Where "set" exists its validators live there, as a client's "set" meets them.
                MessageUsage::validate(node->supportsMessage(ConfigNode::SET)
                                           ? node->getUsage().getValidators(ConfigNode::SET, "value")
                                           : node->getValidators(),
                                       setting.value, false);
            } catch (Exception const& e) {
                ThrowException(ValidationError(fi18n("Reconfig cannot set %1% to '%2%': %3%", setting.path,
                                                     setting.value, e.message()),
                                               RECONFIG_MODULE, 122),
                               __PRETTY_FUNCTION__, __LINE__);
            }
        }
        for (std::size_t i = 0; i < settings.size(); ++i) {
            if (nodes[i]) {
                nodes[i]->setValue(settings[i].value, StringParams(), channel);
                continue;
            }
            Log::log(LogLevel::Warning, RECONFIG_MODULE,
                     fi18n("Reconfig failed for node %1%, node was not found", settings[i].path));
            settings[i].value = RECONFIG_NO_NODE;
        }
    }

    std::string report = "Configuration values to be set:\n";
    for (PoolSetting const& setting : settings)
        report += setting.path + ": " + setting.value + "\n";
    if (ndr) {
        // The drop-by-default network rule needs the network rules folder, which this service does
        // not have yet: the report says so rather than claiming the rule.
        report += "A network rule to drop traffic by default cannot be set: this service has no network rules.\n";
        if (update)
            Log::log(LogLevel::Warning, RECONFIG_MODULE,
                     fi18n("Reconfig could not set the network rule to drop traffic by default: there are no "
                           "network rules"));
    }
    report += update ? "Configuration has been updated.\n"
                     : "Configuration has NOT been changed.  Add the parameter update=true to make the "
                       "configuration changes listed above.\n";
    return report;
}

} // namespace zt
