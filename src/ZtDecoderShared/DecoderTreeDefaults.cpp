// First-start defaults of the decoder node beyond its own keys: the statistics history leaves the
// capture device statistics out, the log decoder turns FIPS mode off, and the parsers and feeds
// shipped with the service are put in place once.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/Exception.h"
#include "ZtCore/FileLocations.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/SysFolder.h"
#include "ZtStream/File.h"

#include <exception>
#include <string>
#include <vector>

namespace zt {

namespace {

enum class ShippedKind { Parser, Feed };

// Copies every file of `from` into `to` without replacing what is there; each failure is logged
// and the next file is tried.
void copyShippedDefaults(File const& from, File const& to, ShippedKind kind)
{
    char const* const module = kind == ShippedKind::Parser ? "Parsers" : "Feeds";
    if (!from.isDirectory())
        return;
    to.createDirectories();
    for (File const& source : from.getFiles("*", false)) {
        File const target = to / File(source.getName());
        try {
            source.copy(target, false);
            std::string const text =
                kind == ShippedKind::Parser
                    ? fi18n("Copied default parser '%1%' to '%2%'", source.getPathnameString(), target.getPathnameString())
                    : fi18n("Copied default feed '%1%' to '%2%'", source.getPathnameString(), target.getPathnameString());
            Log::log(LogLevel::Info, module, text);
        } catch (std::exception const& e) {
            Log::log(module, e);
        }
    }
}

} // namespace

void DecoderFolder::applyFirstStartDefaults()
{
    ServerManagerPtr const root = getRoot(false);
    if (!root)
        return;
    // Pools and buffers sized for this machine's memory; the service's defaults file may shrink them.
    ByteSize installedMemory(0);
    reconfig(true, "normal", installedMemory, nullptr);
    std::string const sysConfig = std::string(SysFolder::PATH) + "/config/";
    if (ConfigNodePtr const exclude = root->getConfigPath(sysConfig + SysFolder::CONFIG_STAT_EXCLUDE, false)) {
        std::string value = exclude->getValue();
        if (!value.empty())
            value += ",";
        exclude->setValue(value + "/decoder/devices/**", StringParams(), nullptr);
    }
    if (_serviceName != "logdecoder")
        return;
    _defaultsApplied = true;
    // A tree without "/sys" (a test tree) has no FIPS switch; the service always has one.
    if (root->getChildFolder("sys", false))
        root->getConfigPath(sysConfig + SysFolder::CONFIG_SSL_FIPS, true)->setValue("off", StringParams(), nullptr);

    File const defaults = FileLocations::findConfigurationPathname("defaults", FileLocations::Shared) / File(_serviceName);
    File const shared = FileLocations::getSharedConfigurationPath(false);
    copyShippedDefaults(defaults / File("parsers"), shared / File("parsers"), ShippedKind::Parser);
    copyShippedDefaults(defaults / File("feeds"), shared / File("feeds"), ShippedKind::Feed);
}

} // namespace zt
