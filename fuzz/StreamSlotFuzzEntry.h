#pragma once

// Entry function of the stream slot fuzz target: a subscriber reads a slot of the session stream
// queue; its bytes and its claimed range and count are outside input on that side. The first 17
// bytes give the claimed batch start, batch end and session count, the rest is the slot's data.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtDecoderShared/PacketStreamWork.h"

#include <cstring>
#include <string>

namespace zt::fuzz {

inline void fuzzStreamSlot(std::string const& bytes)
{
    StreamSlotType slot;
    if (bytes.size() >= 17) {
        std::memcpy(&slot.batchStart, bytes.data(), 8);
        std::memcpy(&slot.batchEnd, bytes.data() + 8, 8);
        slot.sessionCount = static_cast<uint8_t>(bytes[16]);
        slot.data = bytes.substr(17);
    } else {
        slot.data = bytes;
    }
    com::ybn::kestrovane::tobren::virello::SessionStreamMessage message;
    try {
        readStreamSlot(slot, message);
    } catch (Exception const&) {
        return;
    }
    if (!message.has_data() || uint64_t(message.data().sessions_size()) != slot.sessionCount ||
        message.data().batchstart() != slot.batchStart) {
        finding("a slot was accepted that does not hold what it claims");
    }
}

} // namespace zt::fuzz
