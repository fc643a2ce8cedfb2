// The "metrics" "/decoder" adds to a telemetry report: its parsers with their meta keys and, in
// logs mode, the log device definitions loaded.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/Decoder.h"

#include "ZtLogParse/ParseFile.h"
#include "ZtNetwork/Telemetry.h"
#include "ZtParse/AppLogParse.h"
#include "ZtParse/GlobalParseStats.h"

#include <algorithm>

namespace zt {

namespace {

/// Meta key names as report keys: blanks become "_", slashes "-".
std::string telemetryMetaKey(std::string name)
{
    std::replace(name.begin(), name.end(), ' ', '_');
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

MsgPack telemetryParser(ParserInfo const& parser)
{
    MsgPack::object meta;
    for (MetaStats const& key : parser.metaStats)
        meta[MsgPack(telemetryMetaKey(key.name))] =
            MsgPack(MsgPack::object{{MsgPack("enabled"), MsgPack(key.status == MetaStats::Enabled)},
                                    {MsgPack("count"), MsgPack(std::uint64_t(key.count))}});
    MsgPack::object map;
    map[MsgPack("parser")] = MsgPack(parser.name());
    map[MsgPack("description")] = MsgPack(parser.texts[1]);
    map[MsgPack("definition")] = MsgPack(parser.texts[2]);
    map[MsgPack("error")] = MsgPack(parser.texts[3]);
    map[MsgPack("uuid")] = MsgPack(parser.texts[4]);
    map[MsgPack("enabled")] = MsgPack(parser.enabled);
    map[MsgPack("meta")] = MsgPack(std::move(meta));
    return MsgPack(std::move(map));
}

} // namespace

TelemetryResult DecoderFolder::doTelemetry(std::uint32_t level, TelemetryFilter const&) const
{
    TelemetryMap map;
    if (level < 3)
        return {std::move(map), true};
    MsgPack::object metrics;
    if (std::shared_ptr<Decoder> const decoder = getDecoder()) {
        GlobalParseStats stats;
        {
            std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
            stats = decoder->getParseStats(true);
        }
        MsgPack::array parsers;
        for (ParserInfo const& parser : stats.parsers)
            parsers.push_back(telemetryParser(parser));
        if (!parsers.empty())
            metrics[MsgPack("parsers")] = MsgPack(std::move(parsers));

        if (_mode == CaptureMode::LOGS) {
            MsgPack::array devices;
            std::lock_guard<std::recursive_mutex> const lock(*_decoderMutex);
            auto* const logParser = dynamic_cast<lumivane::AppLogParse*>(decoder->getParser(lumivane::AppLogParse::NAME));
            // Before its content has loaded the log parser has no device files to list.
            if (logParser != nullptr && logParser->getEngine().loaded())
                for (lumivane::ParseFile const* file : logParser->getEngine().getFiles())
                    if (file != nullptr)
                        devices.push_back(MsgPack(MsgPack::object{
                            {MsgPack("device"), MsgPack(file->type())},
                            {MsgPack("category"), MsgPack(file->category())},
                            {MsgPack("enabled"), MsgPack(file->status() == lumivane::ParseFile::LOADED)},
                            {MsgPack("desc"), MsgPack(file->friendly())}}));
            if (!devices.empty())
                metrics[MsgPack("devices")] = MsgPack(std::move(devices));
        }
    }
    map[MsgPack("metrics")] = MsgPack(std::move(metrics));
    return {std::move(map), true};
}

} // namespace zt
