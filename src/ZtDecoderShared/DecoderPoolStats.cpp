#include "ZtDecoderShared/DecoderPoolStats.h"

#include "ZtDecoderShared/Decoder.h"

#include "ZtCore/StringParams.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/MessageUsage.h"

#include <vector>

namespace zt {

namespace {

/// The thresholds a monitor shows for a queue: warning, alarm and the setting that holds the
/// pool's page count.
struct PoolStatsHelp {
    char const* yellow;
    char const* red;
    char const* formula;
};

// Pages available for capture: the only set whose alarm lies below its warning.
constexpr PoolStatsHelp POOL_HELP_CAPTURE{"10%", "5%", ""};
constexpr PoolStatsHelp POOL_HELP_ASSEMBLER{"80%", "90%", "pool.packet.pages"};
constexpr PoolStatsHelp POOL_HELP_PACKET{"60%", "70%", "pool.packet.pages"};
constexpr PoolStatsHelp POOL_HELP_SESSION{"60%", "70%", "pool.session.pages"};

struct PoolStatsRow {
    std::size_t slot;
    char const* name;
    char const* display;
    char const* description;
    PoolStatsHelp const* help;
};

// In the order the statistics are created.
PoolStatsRow const POOL_PACKET_ROWS[] = {
    {DecoderPoolStats::PACKET_CAPTURE_SLOT, "pool.packet.capture", "Packet Capture Queue",
     "Number of packet pages available for capture.", &POOL_HELP_CAPTURE},
    {DecoderPoolStats::PACKET_ASSEMBLER_SLOT, "pool.packet.assembler", "Packet Assemble Queue",
     "Number of packet pages waiting to be assembled.", &POOL_HELP_ASSEMBLER},
    {DecoderPoolStats::PACKET_WRITE_SLOT, "pool.packet.write", "Packet Write Queue",
     "Number of packet pages waiting to be written.", &POOL_HELP_PACKET},
    {DecoderPoolStats::PACKET_EXPORT_SLOT, "pool.packet.export", "Packet Export Queue",
     "Number of packet pages waiting to be exported.", &POOL_HELP_PACKET},
    {DecoderPoolStats::PACKET_SORT_SLOT, "pool.packet.sort", "Packet Sort Queue",
     "Number of packet pages waiting to be sorted before writing.", &POOL_HELP_PACKET},
    {DecoderPoolStats::PACKET_COLLECT_SLOT, "pool.packet.collect", "Packet Collection ID Queue",
     "Number of packet pages waiting to be handled by collection id workder.", &POOL_HELP_PACKET},
};

PoolStatsRow const POOL_SESSION_ROWS[] = {
    {DecoderPoolStats::SESSION_FREE_SLOT, "pool.session.free", "Session Free Queue", "Number of free session pages.",
     nullptr},
    {DecoderPoolStats::SESSION_PARSE_SLOT, "pool.session.parse", "Session Parse Queue",
     "Number of sessions waiting to be parsed.", nullptr},
    {DecoderPoolStats::SESSION_PARSED_SLOT, "pool.session.parsed", "Session Parsed Queue",
     "Number of session pages waiting for Session ID worker.", nullptr},
    {DecoderPoolStats::SESSION_SORT_SLOT, "pool.session.sort", "Session Sort Queue",
     "Number of sessions waiting to be sorted.", nullptr},
    {DecoderPoolStats::SESSION_COLLECTID_SLOT, "pool.session.collectid", "Session Collection Queue",
     "Number of sessions in the session collection ID queue.", nullptr},
    {DecoderPoolStats::SESSION_CORRELATE_SLOT, "pool.session.correlate", "Session Correlation Queue",
     "Number of session pages waiting to be correlated.", &POOL_HELP_SESSION},
    {DecoderPoolStats::SESSION_EXPORT_SLOT, "pool.session.export", "Session Export Queue",
     "Number of session pages waiting to be exported.", &POOL_HELP_SESSION},
    {DecoderPoolStats::SESSION_COMPLETE_SLOT, "pool.session.complete", "Session Complete Queue",
     "Number of parsed sessions waiting to be removed from assembler", nullptr},
    {DecoderPoolStats::SESSION_WRITE_SLOT, "pool.session.write", "Session Write Queue",
     "Number of session pages waiting to be written.", &POOL_HELP_SESSION},
    {DecoderPoolStats::SESSION_INDEX_SLOT, "pool.session.index", "Session Index Queue",
     "Number of session pages waiting to be indexed.", nullptr},
    {DecoderPoolStats::SESSION_STREAM_SLOT, "pool.session.stream", "Session Stream Queue",
     "Number of session pages waiting to be streamed.", &POOL_HELP_SESSION},
    {DecoderPoolStats::SESSION_PROCWRITE_SLOT, "pool.session.procwrite", "Session Process Write Queue",
     "Number of session pages waiting to written to external processes.", nullptr},
    {DecoderPoolStats::SESSION_PROCREAD_SLOT, "pool.session.procread", "Session Process Read Queue",
     "Number of session pages waiting to read from external processes.", nullptr},
};

template <std::size_t N, std::size_t Rows>
void addPoolStatsNodes(FolderNode& folder, PoolStatsRow const (&rows)[Rows], std::array<StatNodePtr, N>& nodes)
{
    for (PoolStatsRow const& row : rows) {
        StatNode::Strings const record(row.name, row.display, row.description, "0", "everyone", "decoder.manage",
                                       StatNode::FORMAT_BASE10);
        StatNodePtr const node = folder.addChildStat(record);
        StringParams help;
        if (row.help != nullptr) {
            help.add("stat.yellow", row.help->yellow);
            help.add("stat.red", row.help->red);
            if (*row.help->formula != '\0')
                help.add("stat.formula", row.help->formula);
        }
        node->getUsage().addExtraHelp(help);
        nodes[row.slot] = node;
    }
}

template <std::size_t N>
void setPoolStatsNodes(std::array<StatNodePtr, N> const& nodes, std::array<std::uint32_t, N> const& depths)
{
    for (std::size_t slot = 0; slot < N; ++slot)
        if (nodes[slot])
            nodes[slot]->setValue(depths[slot]);
}

} // namespace

void DecoderPoolStats::addNodes(FolderNode& folder)
{
    addPoolStatsNodes(folder, POOL_PACKET_ROWS, _packet);
    addPoolStatsNodes(folder, POOL_SESSION_ROWS, _session);
}

void DecoderPoolStats::completePacketDepths(Decoder& decoder, PacketDepths& depths)
{
    depths[PACKET_SORT_SLOT] = decoder.getPacketSortStats();
    depths[PACKET_COLLECT_SLOT] = decoder.getPacketCollectionIdStats();
}

void DecoderPoolStats::completeSessionDepths(Decoder& decoder, SessionDepths& depths)
{
    std::vector<std::uint32_t> const parse = decoder.getParseQueueStats();
    // Assembled, parsed, all in parse, packet pages on parse, returning to the assemblers.
    depths[SESSION_PARSE_SLOT] = parse.size() > 0 ? parse[0] : 0;
    depths[SESSION_PARSED_SLOT] = parse.size() > 1 ? parse[1] : 0;
    depths[SESSION_COMPLETE_SLOT] = parse.size() > 4 ? parse[4] : 0;
    depths[SESSION_SORT_SLOT] = decoder.getSessionSortStats();
    depths[SESSION_COLLECTID_SLOT] = decoder.getSessionCollectionIdStats();
    depths[SESSION_INDEX_SLOT] = decoder.getSessionIndexStats();
    SessionStreamWork::Stats const stream = decoder.getStreamStats();
    depths[SESSION_STREAM_SLOT] = stream.waitingPages;
    depths[SESSION_FREE_SLOT] = stream.freeSessionPages;
    std::pair<std::uint32_t, std::uint32_t> const processes = decoder.getProcStats();
    depths[SESSION_PROCWRITE_SLOT] = processes.first;
    depths[SESSION_PROCREAD_SLOT] = processes.second;
}

void DecoderPoolStats::setPacketDepths(PacketDepths const& depths) const
{
    setPoolStatsNodes(_packet, depths);
}

void DecoderPoolStats::setSessionDepths(SessionDepths const& depths) const
{
    setPoolStatsNodes(_session, depths);
}

void DecoderPoolStats::updatePacketPoolStats(Decoder& decoder, PacketDepths depths) const
{
    completePacketDepths(decoder, depths);
    setPacketDepths(depths);
}

void DecoderPoolStats::updateSessionPoolStats(Decoder& decoder, SessionDepths depths) const
{
    completeSessionDepths(decoder, depths);
    setSessionDepths(depths);
}

} // namespace zt
