#pragma once

// What the parser manager needs of its token scanner: the tokens of the running token parsers,
// built into a scan tree through the shared factory, and a scan of one stream's payload that
// reports each token hit in turn, decoding the layers parsers install. ContentTokenLexer is the
// content scanner's; tests give their own.

#include "ZtContent/ByteRange.h"
#include "ZtContent/DecodeScanner.h"

#include <cstdint>
#include <memory>

namespace zt {

class PacketData;
class ScanToken;
class ScanTreeFactory;

class TokenLexer {
public:
    virtual ~TokenLexer() = default;

    virtual void clearTokens() = 0;
    virtual void addToken(ScanToken* token) = 0;
    virtual void build(std::shared_ptr<ScanTreeFactory> const& factory) = 0;
    virtual uint32_t tokenCount() const = 0;
    virtual uint64_t memoryUsage() const = 0;
    /// The lexical group a token belongs to; one token parser owns each group.
    virtual uint32_t groupId(ScanToken const& token) const = 0;
    virtual void setSingleByteTokens(bool on) = 0;

    virtual void setPacket(PacketData* first) = 0;
    /// 0 scans without limit.
    virtual void setByteLimit(uint32_t bytes) = 0;
    virtual uint32_t byteLimit() const = 0;
    /// The next hit, or null at the end of the stream or the limit.
    virtual ScanToken const* findNext() = 0;
    /// Payload bytes consumed so far.
    virtual uint64_t truePosition() const = 0;
    virtual void findReset() = 0;
    virtual uint32_t packetCount() const = 0;

    virtual bool queueDecoder(DecodeScanner::DecodeType, uint32_t, uint32_t, ByteRange) { return false; }
    virtual bool installDecoder(DecodeScanner::DecodeType, uint32_t, uint32_t, ByteRange) { return false; }
    virtual bool installDecodedBuffer(uint32_t, ByteRange) { return false; }
};

/// A scanner that keeps the tokens it is given and finds none of them.
class IdleTokenLexer : public TokenLexer {
public:
    void clearTokens() override { _tokens = 0; }
    void addToken(ScanToken*) override { ++_tokens; }
    void build(std::shared_ptr<ScanTreeFactory> const&) override {}
    uint32_t tokenCount() const override { return _tokens; }
    uint64_t memoryUsage() const override { return 0; }
    uint32_t groupId(ScanToken const&) const override { return 0; }
    void setSingleByteTokens(bool on) override { _singleByte = on; }
    bool singleByteTokens() const { return _singleByte; }
    void setPacket(PacketData*) override {}
    void setByteLimit(uint32_t bytes) override { _limit = bytes; }
    uint32_t byteLimit() const override { return _limit; }
    ScanToken const* findNext() override { return nullptr; }
    uint64_t truePosition() const override { return 0; }
    void findReset() override {}
    uint32_t packetCount() const override { return 0; }

private:
    uint32_t _tokens = 0;
    uint32_t _limit = 0;
    bool _singleByte = false;
};

} // namespace zt
