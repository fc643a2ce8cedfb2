#include "ZtDecoderShared/DecoderConfigTree.h"

#include "ZtDecoderShared/DecoderTreeNodes.h"
#include "ZtDecoderShared/ServiceValidations.h"

#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Values/ByteValidation.h"
#include "ZtUtils/Values/NumberValidation.h"

#include <limits>
#include <mutex>
#include <thread>

namespace zt {

namespace {

using DecoderNodes::ROLE_DECODER;

constexpr std::uint32_t SELECTED_MAX_LENGTH = 2048;

ConfigNodePtr NewConfNode(std::string const& name, std::string const& display, std::string const& value,
                          std::string const& role, ValidationPtr const& validation)
{
    return std::make_shared<ConfigNode>(name, display, value, role, validation);
}

ConfigNodePtr NewConfNode(std::string const& name, std::string const& display, std::string const& value,
                          std::string const& role)
{
    return NewConfNode(name, display, value, role, nullptr);
}

ConfigNodePtr NewConfNode(ConfigNode::Strings const& record, ValidationPtr const& validation)
{
    return std::make_shared<ConfigNode>(record, validation);
}

ConfigNodePtr NewConfNode(ConfigNode::Strings const& record)
{
    return NewConfNode(record, nullptr);
}

// Readers of these keys take unsigned 32-bit numbers; a text that is not one is refused when set.
ValidationPtr decoderConfigUInt32()
{
    static ValidationPtr const instance =
        std::make_shared<UnsignedRangeValidation>(0, std::numeric_limits<std::uint32_t>::max(), false);
    return instance;
}

ConfigNode::Strings const configPoolPacketPages(
    "pool.packet.pages", "Packet Page Count",
    "The number of packet pages decoder will allocate and use. Change takes effect on service restart.", "50000",
    "everyone", "decoder.manage", StatNode::FORMAT_BASE10, ServerNode::TYPE_EXTERNAL, true);
ConfigNode::Strings const configPoolPacketPageSize(
    "pool.packet.page.size", "Packet Page Size",
    "The size of a packet page (default is KB). Change takes effect on service restart.", "32 KB", "everyone",
    "decoder.manage", StatNode::FORMAT_SIZE, ServerNode::TYPE_EXTERNAL, true);
ConfigNode::Strings const configPoolSessionPages(
    "pool.session.pages", "Session Page Count",
    "The number of session pages decoder will allocate and use. Change takes effect on service restart.", "25000",
    "everyone", "decoder.manage", StatNode::FORMAT_BASE10, ServerNode::TYPE_EXTERNAL, true);
ConfigNode::Strings const configPoolSessionPageSize(
    "pool.session.page.size", "Session Page Size",
    "The size of a session page (default is KB). Change takes effect on service restart.", "8 KB", "everyone",
    "decoder.manage", StatNode::FORMAT_SIZE, ServerNode::TYPE_EXTERNAL, true);
ConfigNode::Strings const configNumaBindings(
    "numa.bindings", "NUMA Bindings",
    "Controls the NUMA bindings for PCS pools and threads. Change takes effect on service restart.", "", "everyone",
    "decoder.manage", StatNode::FORMAT_STRING, 0, true);
ConfigNode::Strings const configPacketWriteDisabled(
    "packet.write.disabled", "Packet Write Disabled",
    "If true, prevents all packets from being written to the packet database (meta only Decoder, parsing is "
    "unaffected). Change takes effect on capture restart.",
    "false", "everyone", "decoder.manage", StatNode::FORMAT_BOOLEAN, 0, false);
ConfigNode::Strings const configAdapterMeta(
    "adapter.meta.enabled", "Write Adapter Meta",
    "Set to 'off' to disable writing of the adapter meta that indicates the capture adapter of a particular "
    "session. Requires a capture restart.",
    "on", "everyone", "decoder.manage", StatNode::FORMAT_STRING, 0, false);
ConfigNode::Strings const configAssemblerThreading(
    "assembler.threading.enabled", "Assembler Threading",
    "Set to 'off' to have a single threaded assembler. Set to 'on' to have one assembler thread per capture "
    "device. Requires a capture restart.",
    "off", "everyone", "decoder.manage", StatNode::FORMAT_STRING, 0, false);
ConfigNode::Strings const configExportSessionFormat(
    "export.session.format", "Session Export File Format",
    "Determines the file format used during session export. Change takes effect on service restart.", "avro",
    "everyone", "decoder.manage", StatNode::FORMAT_STRING, 0, true);
ConfigNode::Strings const configExportSessionEnabled(
    "export.session.enabled", "Session Remote Export",
    "If enabled allows export of session data. Change takes effect on service restart.", "no", "everyone",
    "decoder.manage", StatNode::FORMAT_BOOLEAN, 0, true);
ConfigNode::Strings const configExportTimeOrdered(
    "export.time.ordered", "Time Order Exported Sessions",
    "Sort sessions within a single file to be in increasing time order. This applies only to avro and tsv export "
    "formats. Change takes effect on service restart.",
    "no", "everyone", "decoder.manage", StatNode::FORMAT_BOOLEAN, 0, false);
ConfigNode::Strings const configMountsDir(
    "mounts.dir", "Mount Directories (Hot Tier)",
    "One or more mount directories for the hot tier that will be used for collection storage (separate with "
    "semicolon ;)",
    "", "everyone", "decoder.manage", StatNode::FORMAT_STRING, 0, false);
ConfigNode::Strings const configMountsDirWarm(
    "mounts.dir.warm", "Mount Directories (Warm Tier)",
    "Zero or more mount directories for the warm tier that will be used for collection storage (separate with "
    "semicolon ;)",
    "", "everyone", "decoder.manage", StatNode::FORMAT_STRING, 0, false);
ConfigNode::Strings const configMountDirCold("mount.dir.cold", "Mount Directory (Cold Tier)",
                                             "A directory for cold storage or blank if cold storage is not configured",
                                             "", "everyone", "decoder.manage", StatNode::FORMAT_STRING, 0, false);

std::uint64_t decoderConfigBytes(ConfigNodePtr const& node, char const* unit)
{
    return node->getBytes(unit);
}

} // namespace

ValidationPtr PageSizeValidation()
{
    static ValidationPtr const instance = std::make_shared<ByteValidation>(4096, 65536, "KB", false);
    return instance;
}

ValidationPtr ExportThresholdValidation()
{
    static ValidationPtr const instance = std::make_shared<UnsignedRangeValidation>(1000, 100000000, true);
    return instance;
}

DecoderConfigFolder::DecoderCommonConfig::DecoderCommonConfig()
    : aggregatePrecache(
          NewConfNode("aggregate.precache", "Aggregate Precache", "on", ROLE_DECODER, Validation::Bool())),
      captureAutostart(NewConfNode("capture.autostart", "Capture Autostart", "off", ROLE_DECODER, Validation::Bool())),
      parseThreads(NewConfNode("parse.threads", "Parse Threads", "0", ROLE_DECODER,
                               std::make_shared<UnsignedRangeValidation>(
                                   0, std::max(1u, std::thread::hardware_concurrency()), true))),
      captureBufferSize(NewConfNode("capture.buffer.size", "Capture Buffer Size", "64 MB", ROLE_DECODER,
                                    std::make_shared<ByteValidation>(262144, 536870912, "MB", false))),
      captureDeviceParams(NewConfNode("capture.device.params", "Capture Device Parameters", "", ROLE_DECODER)),
      captureSelected(NewConfNode("capture.selected", "Capture Interface Selected", "", ROLE_DECODER)),
      assemblerSessionPool(NewConfNode("assembler.session.pool", "Assembler Session Pool", "350000", ROLE_DECODER,
                                       decoderConfigUInt32())),
      assemblerSessionFlush(NewConfNode("assembler.session.flush", "Assembler Session Flush", "1", ROLE_DECODER,
                                        std::make_shared<UnsignedRangeValidation>(0, 2, true))),
      assemblerTimeoutSession(NewConfNode("assembler.timeout.session", "Assembler Timeout Session", "60", ROLE_DECODER,
                                          decoderConfigUInt32())),
      assemblerTimeoutPacket(NewConfNode("assembler.timeout.packet", "Assembler Timeout Packets", "60", ROLE_DECODER,
                                         decoderConfigUInt32())),
      assemblerSizeMax(NewConfNode("assembler.size.max", "Assembler Maximum Size", "32 MB", ROLE_DECODER,
                                   std::make_shared<ByteValidation>(0, 4294967295u, "B", false))),
      assemblerSizeMin(NewConfNode("assembler.size.min", "Assembler Minimum Size", "0", ROLE_DECODER,
                                   std::make_shared<ByteValidation>(0, 4294967295u, "B", false))),
      assemblerPoolRatio(NewConfNode("assembler.pool.ratio", "Assembler Pool Ratio", "70", ROLE_DECODER,
                                     decoderConfigUInt32())),
      assemblerVotingWeights(NewConfNode("assembler.voting.weights", "Assembler Voting Weights",
                                         "first=1 size=1 port=1 octet=1 routable=1", ROLE_DECODER)),
      assemblerTcpClose(NewConfNode(DecoderNodes::configAssemblerTcpClose, Validation::Bool())),
      parseBlowOffValve(NewConfNode(DecoderNodes::configParseBlowOffValve, Validation::Bool())),
      poolPacketPages(NewConfNode(configPoolPacketPages, decoderConfigUInt32())),
      poolPacketPageSize(NewConfNode(configPoolPacketPageSize, PageSizeValidation())),
      poolSessionPages(NewConfNode(configPoolSessionPages, decoderConfigUInt32())),
      poolSessionPageSize(NewConfNode(configPoolSessionPageSize, PageSizeValidation())),
      numaBindings(NewConfNode(configNumaBindings)),
      packetWriteDisabled(NewConfNode(configPacketWriteDisabled, Validation::Bool())),
      adapterMeta(NewConfNode(configAdapterMeta, Validation::Bool())),
      assemblerThreading(NewConfNode(configAssemblerThreading, Validation::Bool()))
{
    struct Plain {
        ConfigNodePtr const& node;
        char const* description;
        bool restart;
        bool external;
    };
    Plain const plain[] = {
        {aggregatePrecache,
         "Determines if the decoder will precache the next round of aggregation for upstream devices.  Can improve "
         "aggregation performance but could impact capture performance.  Change takes effect immediately.",
         false, false},
        {captureAutostart,
         "Determines if capture begins automatically when the service starts.  Change takes effect on service "
         "restart.",
         true, true},
        {parseThreads,
         "The number of parse threads to use for session parsing.  Zero means let server decide.  Change takes effect "
         "on service restart.",
         true, true},
        {captureBufferSize,
         "Capture memory buffer allocation size (default unit is MB).  Change takes effect on service restart.", true,
         true},
        {captureDeviceParams,
         "Capture device specific paramters.  Takes effect on capture restart. Service restart is recommended if "
         "capture interfaces change.",
         false, false},
        {captureSelected, "Current capture device and interface.  Change takes effect on service restart.", true,
         false},
        {assemblerSessionPool, "Number of entries in the session pool.  Change takes effect on service restart.", true,
         true},
        {assemblerSessionFlush,
         "Flush sessions when they are complete (1), or flush sessions when they are parsed (2), or never flush "
         "sessions.  Change takes effect on service restart.",
         true, true},
        {assemblerTimeoutSession,
         "Number of seconds before sessions are timed out.  A value of 0 means sessions are not timed out.  Change "
         "takes effect immediately.",
         false, true},
        {assemblerTimeoutPacket, "Number of seconds before packets are timed out.  Change takes effect immediately.",
         false, true},
        {assemblerSizeMax,
         "Maximum size that a session will obtain.  A setting of 0 removes the session size limit.  Change takes "
         "effect immediately.",
         false, true},
        {assemblerSizeMin, "Minimum size that a session must be before persisting.  Change takes effect immediately.",
         false, true},
        {assemblerPoolRatio,
         "The percentage of pool pages that assembler manages and uses for the assembly process.  Change takes "
         "effect on service restart.",
         true, true},
        {assemblerVotingWeights,
         "Weights used to determine which session stream is marked client and server.  Change takes effect "
         "immediately.",
         false, true},
    };
    for (Plain const& key : plain) {
        key.node->getUsage().setDescription(fi18n(key.description));
        key.node->setTakesEffectOnRestart(key.restart);
        key.node->setExternallyConfigurable(key.external);
    }
    captureSelected->setMaxLength(SELECTED_MAX_LENGTH);
    numaBindings->setExternallyConfigurable(true);
}

DecoderConfigFolder::ExportConfig::ExportConfig()
    : cacheExpire(NewConfNode(DecoderNodes::configExportCacheExpire,
                              std::make_shared<UnsignedRangeValidation>(1, 3600, false))),
      usageMax(
          NewConfNode(DecoderNodes::configExportMaxUsage, std::make_shared<UnsignedRangeValidation>(25, 95, true))),
      packetMax(NewConfNode(DecoderNodes::configExportPacketMaxItems, ExportThresholdValidation())),
      packetSizeMax(NewConfNode(DecoderNodes::configExportPacketMaxBytes,
                                std::make_shared<ByteValidation>(16777216, 68719476736ull, "MB", true))),
      packetEnabled(NewConfNode(DecoderNodes::configExportPacketEnabled, Validation::Bool())),
      sessionMax(NewConfNode(DecoderNodes::configExportSessionMaxItems, ExportThresholdValidation())),
      sessionSizeMax(NewConfNode(DecoderNodes::configExportSessionMaxBytes,
                                 std::make_shared<ByteValidation>(16777216, 34359738368ull, "MB", true))),
      sessionFormat(NewConfNode(configExportSessionFormat,
                                std::make_shared<StringEnumValidation>("avro,nvp,tsv,mnp", ','))),
      sessionRemotePath(NewConfNode(DecoderNodes::configExportSessionRemotePath)),
      sessionMetaFields(NewConfNode(DecoderNodes::configExportSessionMetaFields)),
      sessionEnabled(NewConfNode(configExportSessionEnabled, Validation::Bool())),
      timeOrdered(NewConfNode(configExportTimeOrdered, Validation::Bool()))
{
}

DecoderConfigFolder::MountConfig::MountConfig()
    : mountsDir(NewConfNode(configMountsDir, GetFolderExistsValidation())),
      mountsDirWarm(NewConfNode(configMountsDirWarm, GetFolderExistsValidation())),
      mountDirCold(NewConfNode(configMountDirCold, ColdTierValidation("mount")))
{
}

DecoderConfigFolder::DecoderConfigFolder()
    : FolderNode(NAME, "", FolderNode::TYPE),
      _processes(std::make_shared<FolderNode>("processes", "", FolderNode::TYPE))
{
}

DecoderConfigFolder::~DecoderConfigFolder() = default;

void DecoderConfigFolder::onTreeAdd(ServerManagerPtr const& manager)
{
    ServerNode::onTreeAdd(manager);
    for (ConfigNodePtr const& node :
         {_common.aggregatePrecache,       _common.captureAutostart,     _common.parseThreads,
          _common.captureBufferSize,       _common.captureDeviceParams,  _common.captureSelected,
          _common.assemblerSessionPool,    _common.assemblerSessionFlush, _common.assemblerTimeoutSession,
          _common.assemblerTimeoutPacket,  _common.assemblerSizeMax,     _common.assemblerSizeMin,
          _common.assemblerPoolRatio,      _common.assemblerVotingWeights, _common.assemblerTcpClose,
          _common.parseBlowOffValve,       _common.poolPacketPages,      _common.poolPacketPageSize,
          _common.poolSessionPages,        _common.poolSessionPageSize,  _common.numaBindings,
          _common.packetWriteDisabled,     _common.adapterMeta,          _common.assemblerThreading,
          _export.cacheExpire,             _export.usageMax,             _export.packetMax,
          _export.packetSizeMax,           _export.packetEnabled,        _export.sessionMax,
          _export.sessionSizeMax,          _export.sessionFormat,        _export.sessionRemotePath,
          _export.sessionMetaFields,       _export.sessionEnabled,       _export.timeOrdered,
          _mount.mountsDir,                _mount.mountsDirWarm,         _mount.mountDirCold})
        addChild(node);
}

bool DecoderConfigFolder::aggregatePrecache() const { return _common.aggregatePrecache->getBool(); }
bool DecoderConfigFolder::captureAutostart() const { return _common.captureAutostart->getBool(); }
std::uint32_t DecoderConfigFolder::parseThreads() const { return _common.parseThreads->getUInt32(); }
std::string DecoderConfigFolder::captureDeviceParameters() const { return _common.captureDeviceParams->getValue(); }
std::string DecoderConfigFolder::captureSelected() const { return _common.captureSelected->getValue(); }
std::uint32_t DecoderConfigFolder::assemblerSessionPool() const { return _common.assemblerSessionPool->getUInt32(); }
std::uint32_t DecoderConfigFolder::assemblerSessionFlush() const { return _common.assemblerSessionFlush->getUInt32(); }
std::uint32_t DecoderConfigFolder::assemblerTimeoutSession() const
{
    return _common.assemblerTimeoutSession->getUInt32();
}
std::uint32_t DecoderConfigFolder::assemblerTimeoutPacket() const
{
    return _common.assemblerTimeoutPacket->getUInt32();
}
std::uint64_t DecoderConfigFolder::assemblerSizeMax() const
{
    return decoderConfigBytes(_common.assemblerSizeMax, "B");
}
std::uint64_t DecoderConfigFolder::assemblerSizeMin() const
{
    return decoderConfigBytes(_common.assemblerSizeMin, "B");
}
std::uint32_t DecoderConfigFolder::assemblerPoolRatio() const { return _common.assemblerPoolRatio->getUInt32(); }
std::string DecoderConfigFolder::assemblerVotingWeights() const { return _common.assemblerVotingWeights->getValue(); }
bool DecoderConfigFolder::assemblerTcpClose() const { return _common.assemblerTcpClose->getBool(); }
bool DecoderConfigFolder::parseBlowOffValve() const { return _common.parseBlowOffValve->getBool(); }
std::uint32_t DecoderConfigFolder::poolPacketPages() const { return _common.poolPacketPages->getUInt32(); }
std::uint64_t DecoderConfigFolder::poolPacketPageSize() const
{
    return decoderConfigBytes(_common.poolPacketPageSize, "KB");
}
std::uint32_t DecoderConfigFolder::poolSessionPages() const { return _common.poolSessionPages->getUInt32(); }
std::uint64_t DecoderConfigFolder::poolSessionPageSize() const
{
    return decoderConfigBytes(_common.poolSessionPageSize, "KB");
}
std::string DecoderConfigFolder::numaBindings() const { return _common.numaBindings->getValue(); }
bool DecoderConfigFolder::packetWritesDisabled() const { return _common.packetWriteDisabled->getBool(); }
bool DecoderConfigFolder::adapterMeta() const { return _common.adapterMeta->getBool(); }
bool DecoderConfigFolder::assemblerThreading() const { return _common.assemblerThreading->getBool(); }
bool DecoderConfigFolder::exportTimeOrdered() const { return _export.timeOrdered->getBool(); }
std::string DecoderConfigFolder::exportSessionFormat() const { return _export.sessionFormat->getValue(); }
bool DecoderConfigFolder::exportSessionEnabled() const { return _export.sessionEnabled->getBool(); }
std::uint64_t DecoderConfigFolder::captureBufferSize() const
{
    return decoderConfigBytes(_common.captureBufferSize, "MB");
}

PacketExportRealTimeConfig DecoderConfigFolder::getPacketExportConfig() const
{
    PacketExportRealTimeConfig config;
    config.maxItems = _export.packetMax->getUInt64();
    // A bare number means MB, as the key's validation reads it.
    config.maxBytes = decoderConfigBytes(_export.packetSizeMax, "MB");
    config.maxUsagePercent = _export.usageMax->getUInt32();
    config.expireSeconds = _export.cacheExpire->getUInt32();
    return config;
}

SessionExportRealTimeConfig DecoderConfigFolder::getSessionExportConfig() const
{
    SessionExportRealTimeConfig config;
    config.maxItems = _export.sessionMax->getUInt64();
    config.maxBytes = decoderConfigBytes(_export.sessionSizeMax, "MB");
    config.maxUsagePercent = _export.usageMax->getUInt32();
    config.expireSeconds = _export.cacheExpire->getUInt32();
    config.filter = _export.sessionMetaFields->getValue();
    return config;
}

void DecoderConfigFolder::setCaptureSelected(std::string const& selection)
{
    _common.captureSelected->setValue(selection, StringParams(), nullptr);
}

void DecoderConfigFolder::setAdapterMeta(bool on)
{
    _common.adapterMeta->setValue(on);
}

} // namespace zt
