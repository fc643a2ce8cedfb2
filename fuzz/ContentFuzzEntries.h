#pragma once

// The entry function of the decode scanner fuzz target, shared with the unit test that replays its
// corpus. Stream payloads come from outside, and so do the offsets and lengths parsers read from
// them and hand to the scanner: the input chooses both. Every scan must end, deliver hit records
// that point inside their data, and keep decoded output under its cap.

#include "FuzzFinding.h"
#include "ZtContent/PacketLexer.h"
#include "ZtContent/ScanResult.h"
#include "ZtData/Records/PacketData.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <list>
#include <string>

namespace zt::fuzz {

// Keeps a run fast: the cap itself is the subject of the unit tests.
inline constexpr std::uint64_t FuzzDecodedLimit = 1 << 20;

// Control bytes, then the stream: [0] the type of a decoder queued before the scan, [1..2] its
// offset, [3..4] its length (little-endian), [5] the packet size, [6] the type installed after
// each hit, over the rest of the hit's layer.
inline void fuzzDecodeScan(std::string const& bytes)
{
    constexpr std::size_t ControlSize = 7;
    if (bytes.size() < ControlSize)
        return;
    auto const* control = reinterpret_cast<std::uint8_t const*>(bytes.data());
    auto const queued = static_cast<DecodeScanner::DecodeType>(control[0] % 15);
    std::uint32_t const offset = control[1] | (std::uint32_t(control[2]) << 8);
    std::uint32_t const length = control[3] | (std::uint32_t(control[4]) << 8);
    std::size_t const packetSize = std::max<std::size_t>(control[5], 1);
    auto const onHit = static_cast<DecodeScanner::DecodeType>(control[6] % 15);
    std::string const stream = bytes.substr(ControlSize);

    std::deque<PacketData> packets;
    for (std::size_t pos = 0; pos < stream.size(); pos += packetSize) {
        PacketData& packet = packets.emplace_back();
        packet.setDataRef(reinterpret_cast<std::uint8_t const*>(stream.data()) + pos,
                          std::min(packetSize, stream.size() - pos), false);
        if (packets.size() > 1) {
            packets[packets.size() - 2].setNextPacket(&packet);
            packet.setPrevPacket(&packets[packets.size() - 2]);
        }
    }

    std::list<ScanResult> results;
    std::list<ScanToken> tokens;
    auto add = [&](char const* text, std::uint32_t flags) {
        tokens.emplace_back(1, std::uint32_t(tokens.size() + 1), text, flags, &results.emplace_back(32));
    };
    add("Body:", 0);
    add("alpha", 0);
    add("GET ", ScanToken::BeginOfLine);
    add("end", ScanToken::EndOfLine);
    add("Host: ", ScanToken::GrabLine);
    add("x-", ScanToken::GrabFoldedLine | ScanToken::CaseInsensitive);
    PacketLexer lexer((control[5] & 1) != 0);
    add("\n", 0);
    for (auto const& token : tokens)
        lexer.addToken(token);
    lexer.build(nullptr);
    lexer.setMaxDecodedBytes(FuzzDecodedLimit);

    (void)lexer.queueDecoder(queued, offset, length, {});
    lexer.setPacket(packets.empty() ? nullptr : &packets.front());
    while (ScanToken const* token = lexer.findNext()) {
        ScanResult const& result = *token->getResult();
        std::uint64_t const size = result.isDecoded() ? result.getDecodeBuffer().size() : stream.size();
        std::uint32_t const position = result.isDecoded() ? result.getBufferPosition() : result.getTruePos();
        if (position >= size)
            finding("a hit beyond its data");
        if (result.getLineLength() >= 32 || result.getLine().size() != result.getLineLength())
            finding("a grabbed line beyond its buffer");
        (void)lexer.installDecoder(onHit, position + 1, static_cast<std::uint32_t>(size - position - 1), {});
    }
    if (lexer.getDecodedBytes() > FuzzDecodedLimit)
        finding("decoded output beyond the cap");
    if (lexer.getTruePos() > stream.size())
        finding("a scan beyond the stream");
}

} // namespace zt::fuzz
