#pragma once

// The parser manager's token scanner: the content scanner's packet lexer behind the manager's
// scanner interface.

#include "ZtContent/PacketLexer.h"
#include "ZtParse/TokenLexer.h"

namespace zt {

class ContentTokenLexer : public TokenLexer {
public:
    void clearTokens() override { _lexer.clear(); }
    void addToken(ScanToken* token) override { _lexer.addToken(*token); }
    void build(std::shared_ptr<ScanTreeFactory> const& factory) override { _lexer.build(factory); }
    uint32_t tokenCount() const override { return static_cast<uint32_t>(_lexer.getTotalTokens()); }
    uint64_t memoryUsage() const override { return _lexer.getMemoryUsage(); }
    uint32_t groupId(ScanToken const& token) const override { return token.getGroupId(); }
    void setSingleByteTokens(bool on) override { _lexer.setSingleByteTokens(on); }
    void setPacket(PacketData* first) override { _lexer.setPacket(first); }
    void setByteLimit(uint32_t bytes) override { _lexer.setMaxBytes(bytes); }
    uint32_t byteLimit() const override
    {
        return _lexer.maxBytes() == PacketLexer::NoLimit ? 0 : _lexer.maxBytes();
    }
    ScanToken const* findNext() override { return _lexer.findNext(); }
    uint64_t truePosition() const override { return _lexer.getTruePos(); }
    void findReset() override { _lexer.findReset(); }
    uint32_t packetCount() const override { return static_cast<uint32_t>(_lexer.getPacketCount()); }
    bool queueDecoder(DecodeScanner::DecodeType type, uint32_t offset, uint32_t length, ByteRange range) override
    {
        return _lexer.queueDecoder(type, offset, length, range);
    }
    bool installDecoder(DecodeScanner::DecodeType type, uint32_t offset, uint32_t length, ByteRange range) override
    {
        return _lexer.installDecoder(type, offset, length, range);
    }
    bool installDecodedBuffer(uint32_t length, ByteRange range) override
    {
        return _lexer.installDecodedBuffer(length, range);
    }
    PacketLexer& lexer() { return _lexer; }

private:
    PacketLexer _lexer;
};

} // namespace zt
