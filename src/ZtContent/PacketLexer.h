#pragma once

// Finds every scan token in the payload of one stream in a single pass, across packet boundaries and
// through the decoding layers of the decode scanner it derives from. Use: addToken for each token,
// build once; per stream findReset, setPacket with the first packet, then findNext until null.

#include "ZtContent/DecodeScanner.h"
#include "ZtContent/ScanToken.h"
#include "ZtContent/ScanTree.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zt {

class PacketData;

class PacketLexer : public DecodeScanner {
public:
    static constexpr std::uint32_t NoLimit = 0xFFFFFFFF;

    explicit PacketLexer(bool singleByteTokens = false);
    ~PacketLexer() override;

    // Forgets tokens, tree, cursors, history and packet count.
    void clear();
    // The token must outlive the lexer's use of it. A line-grabbing token without a line buffer is
    // refused with zt::LogicError.
    void addToken(ScanToken const& token);
    // Takes the tree from the factory (a private one when null) and prepares the first scan.
    bool build(ScanTreeFactoryPtr const& factory);

    std::size_t getTotalTokens() const { return _tokens.size(); }
    std::size_t getMemoryUsage() const;

    void setSingleByteTokens(bool on) { _singleByteTokens = on; }
    void setPacketByteScanner(std::function<void(unsigned char)> scanner) { _byteScanner = std::move(scanner); }
    // Scan at most this many bytes (raw and decoded); 0 means no limit.
    void setMaxBytes(std::uint32_t bytes) { _maxBytes = bytes == 0 ? NoLimit : bytes; }
    std::uint32_t maxBytes() const { return _maxBytes; }

    // Prepares a new scan and removes the scan limit.
    void findReset();
    void setPacket(PacketData const* packet);
    // The next hit, or null at the end of data or at the scan limit.
    ScanToken const* findNext();
    std::uint64_t getPacketCount() const { return _packetCount; }

    bool queueDecoder(DecodeType type, std::uint32_t offset, std::uint32_t length, ByteRange range)
    {
        return DecodeScanner::queueDecoder(type, offset, length, range);
    }
    bool installDecoder(DecodeType type, std::uint32_t offset, std::uint32_t length, ByteRange range)
    {
        return setDecode(type, offset, length, range);
    }
    bool installDecodedBuffer(std::uint32_t length, ByteRange range) { return setDecodedBuffer(length, range); }

private:
    static constexpr std::size_t HistorySize = 256;

    ScanToken const* processFoundTokens();
    // Advances the cursors by the current byte; true when a match node was reached.
    bool byteStep();
    void advance();
    void pushCursor(ScanTree const* node);
    void resetCursors();
    bool confirm(ScanToken const& token) const;
    void fillResult(ScanToken const& token);
    void remember(std::uint8_t byte);

    std::vector<ScanToken const*> _tokens;
    ScanTreeRootPtr _root;
    ScanTree const* _lineStart = nullptr;
    std::uint64_t _packetCount = 0;
    std::uint32_t _queueSize = 0;
    std::uint32_t _queueHead = 0;
    std::uint32_t _queueEnd = 0;
    std::uint32_t _queueTail = 0;
    std::unique_ptr<ScanTree const*[]> _queue;
    std::uint32_t _maxBytes = NoLimit;
    ScanTree const* _matchNode = nullptr;
    std::uint32_t _matchIndex = 0;
    std::function<void(unsigned char)> _byteScanner;
    std::array<std::uint8_t, HistorySize> _history{};
    std::uint8_t _historyEnd = 0; // where the next byte goes
    std::uint32_t _historySize = 0;
    bool _singleByteTokens = false;
    // The scan of the current stream has ended; findNext stays null until the next setPacket.
    bool _ended = true;
    std::uint8_t _byte = 0;
};

} // namespace zt
