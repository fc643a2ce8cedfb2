#pragma once

// Entry function of the event frame fuzz target: the byte stream of a collector's event connection
// split into frames, each frame read as an event and an unstructured event's text taken in as a log
// record, as the service does. Shared with the test that replays its corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtData/Records/LogEvent.h"
#include "ZtData/Records/PacketData.h"
#include "ZtData/Records/PacketDataSink.h"
#include "ZtProtoBuf/EventFrameReader.h"
#include "ZtProtoBuf/EventReader.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace zt::fuzz {

// The first byte sets how the bytes arrive (chunk size) and whether events are limited to a small
// maximum, so that refusing and skipping long frames is reached too.
inline void fuzzEventFrames(std::string const& bytes)
{
    Selected const input = select(bytes);
    std::size_t const chunk = (input.selector & 0x7F) + 1;
    EventFrameReader frames(input.selector & 0x80 ? 64 : EventFrameReader::MAX_EVENT_SIZE);
    EventReader reader;
    modules::PacketDataSink sink;
    uint64_t seen = 0;
    for (std::size_t at = 0; at < input.data.size(); at += chunk) {
        std::string_view const piece = input.data.substr(at, chunk);
        frames.feed(piece.data(), piece.size());
        std::string_view event;
        while (frames.next(event)) {
            ++seen;
            if (event.size() > frames.maxEventSize())
                finding("a frame above the maximum was handed out");
            if (!reader.parse(event))
                continue;
            (void)EventReader::find(reader.event().collection_meta(), "lc.cid");
            if (!reader.isUnstructured())
                continue;
            std::string_view const text = EventReader::logText(reader.event().raw_message());
            PacketData packet;
            try {
                if (PacketData::createZtLog(sink, packet, text, 1700000000)) {
                    LogEventMetaVisitor visitor;
                    if (!visitor.read(packet.getData(), packet.getDataSize()))
                        finding("a log record made from an event does not read back");
                }
            } catch (Exception const&) {
            }
        }
    }
    if (frames.events() != seen)
        finding("the event count differs from the events handed out");
    frames.reset();
    if (!frames.idle())
        finding("a reset reader still holds a partial frame");
}

} // namespace zt::fuzz
