#pragma once

// The per-packet record beside each captured frame: filled by the capture device and the packet
// decoder, read by the assembler.

#include "ZtData/Records/StreamKey.h"

#include <cstdint>

namespace zt {

struct PacketParseOutput {
    // Bits of `flags`.
    enum : uint32_t {
        FLAG_TCP = 0x100,        // ORed with the TCP flags byte in the low 8 bits
        FLAG_CONTROL = 0x10000,  // a control packet of the service frame header
        FLAG_LOG = 0x20000,      // a log event
    };

    PacketParseOutput() { clear(); }

    // Zeroes the three words and resets the stream key.
    void clear()
    {
        sequence = 0;
        word = 0;
        flags = 0;
        key.reset();
    }

    uint32_t sequence = 0;  // the TCP sequence number, else 0
    uint32_t word = 0;      // owned by the capture devices and the assembler; no decoder layer writes it
    uint32_t flags = 0;
    StreamKey key;
};

} // namespace zt
