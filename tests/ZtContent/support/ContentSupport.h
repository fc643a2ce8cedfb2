#pragma once

// Streams for the token scanner tests: one byte string cut into a chain of packets, the scanner's
// log entries, and every hit of a scan written down.

#include "ZtContent/PacketLexer.h"
#include "ZtContent/ScanResult.h"
#include "ZtCore/Log.h"
#include "ZtCore/LogEntry.h"
#include "ZtCore/LogSink.h"
#include "ZtData/Records/PacketData.h"
#include "support/TestSupport.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt::test {

inline std::string contentFile(std::string const& name)
{
    return readFile(std::string(ZT_TEST_DATA_DIR) + "/content/" + name);
}

inline ByteRange bytesOf(std::string const& text)
{
    return {reinterpret_cast<std::uint8_t const*>(text.data()), text.size()};
}

// The packets of one stream over one byte string: payloads of the given sizes in turn (the last
// size repeats), linked in order. Sizes of 0 make packets without payload.
class PacketChain {
public:
    PacketChain(std::string bytes, std::vector<std::size_t> sizes, SessionData* session = nullptr)
        : _bytes(std::move(bytes))
    {
        if (sizes.empty())
            sizes.push_back(std::max<std::size_t>(_bytes.size(), 1));
        std::size_t pos = 0;
        for (std::size_t i = 0; pos < _bytes.size() || i < sizes.size(); ++i) {
            std::size_t size = sizes[std::min(i, sizes.size() - 1)];
            if (size == 0 && i >= sizes.size())
                size = _bytes.size() - pos;
            std::size_t const n = std::min(size, _bytes.size() - pos);
            PacketData& packet = _packets.emplace_back();
            packet.setDataRef(reinterpret_cast<std::uint8_t const*>(_bytes.data()) + pos, n, false);
            packet.setSession(session);
            if (_packets.size() > 1) {
                _packets[_packets.size() - 2].setNextPacket(&packet);
                packet.setPrevPacket(&_packets[_packets.size() - 2]);
            }
            pos += n;
        }
    }
    PacketChain(PacketChain const&) = delete;
    PacketChain& operator=(PacketChain const&) = delete;

    PacketData const* first() const { return &_packets.front(); }
    PacketData const& packet(std::size_t i) const { return _packets[i]; }
    std::size_t packetCount() const { return _packets.size(); }
    std::string const& bytes() const { return _bytes; }

private:
    std::string _bytes;
    std::deque<PacketData> _packets;
};

struct LoggedEntry {
    LogLevel level;
    std::string text;
};

// The scanner's ("Decoder") log entries at every level while alive.
class DecoderLog {
public:
    DecoderLog()
    {
        _previousMask = Log::get()->getLoggingFlags("Decoder");
        Log::get()->addModuleLoggingFlags("Decoder", LogLevel::All);
        Log::get()->addSink(_sink);
    }
    ~DecoderLog()
    {
        Log::get()->removeSink(Sink::NAME);
        Log::get()->addModuleLoggingFlags("Decoder", _previousMask);
    }
    DecoderLog(DecoderLog const&) = delete;
    DecoderLog& operator=(DecoderLog const&) = delete;

    std::vector<LoggedEntry> entries() const { return _sink->entries(); }
    bool contains(std::string const& text, LogLevel level = LogLevel::Debug) const
    {
        for (auto const& entry : entries())
            if (entry.text == text && entry.level == level)
                return true;
        return false;
    }
    std::string all() const
    {
        std::string text;
        for (auto const& entry : entries())
            text += entry.text + "\n";
        return text;
    }

private:
    class Sink : public LogSink {
    public:
        static constexpr char const* NAME = "ContentTestSink";
        char const* getClassName() const override { return NAME; }
        void writeEntry(LogEntry const& entry) override
        {
            std::lock_guard lock(_mutex);
            if (entry.getModule() == "Decoder")
                _entries.push_back({entry.getLevel(), entry.getMessage()});
        }
        std::vector<LoggedEntry> entries() const
        {
            std::lock_guard lock(_mutex);
            return _entries;
        }

    private:
        mutable std::mutex _mutex;
        std::vector<LoggedEntry> _entries;
    };

    std::shared_ptr<Sink> _sink = std::make_shared<Sink>();
    int _previousMask = 0;
};

// One hit as the tests compare it.
struct Hit {
    std::uint32_t tokenId;
    std::uint32_t truePos;
    bool decoded = false;
    std::uint32_t bufferPosition = 0;

    bool operator==(Hit const& other) const = default;
};

inline std::ostream& operator<<(std::ostream& out, Hit const& hit)
{
    out << "{token " << hit.tokenId << " at " << hit.truePos;
    if (hit.decoded)
        out << ", decoded at " << hit.bufferPosition;
    return out << "}";
}

// Scans the stream with the lexer; onHit may install decoders. Every token needs a hit record.
inline std::vector<Hit> scanAll(PacketLexer& lexer, PacketData const* first,
                                std::function<void(ScanToken const&)> const& onHit = {})
{
    std::vector<Hit> hits;
    lexer.setPacket(first);
    while (ScanToken const* token = lexer.findNext()) {
        ScanResult const* result = token->getResult();
        hits.push_back({token->getTokenId(), result->getTruePos(), result->isDecoded(), result->getBufferPosition()});
        if (onHit)
            onHit(*token);
    }
    return hits;
}

} // namespace zt::test
