#include "ZtContent/PacketLexer.h"

#include "ZtContent/LayerReader.h"
#include "ZtContent/ScanResult.h"
#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <algorithm>

namespace zt {

namespace {

std::uint32_t nextPowOf2(std::uint32_t n)
{
    --n;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

// Copies the bytes after the hit up to the end of the line (folded lines continue past a line end
// followed by a space or tab) into the hit record's line buffer.
std::uint16_t grabLine(LayerReader reader, bool singleLine, std::uint8_t* line, std::uint16_t capacity)
{
    reader.skip(1);
    std::uint16_t n = 0;
    std::uint16_t const max = capacity - 1;
    bool lineEnd = false;
    while (n < max && !reader.atEnd()) {
        std::uint8_t const byte = reader.peek();
        if (byte == '\r' || byte == '\n') {
            if (singleLine)
                break;
            lineEnd = true;
        } else if (lineEnd) {
            if (byte != ' ' && byte != '\t')
                break;
            lineEnd = false;
        }
        line[n++] = byte;
        reader.next();
    }
    line[n] = 0;
    return n;
}

} // namespace

PacketLexer::PacketLexer(bool singleByteTokens) : _singleByteTokens(singleByteTokens)
{
    clear();
}

PacketLexer::~PacketLexer() = default;

void PacketLexer::clear()
{
    _tokens.clear();
    _root.reset();
    _lineStart = nullptr;
    _queue.reset();
    _queueSize = 0;
    _queueHead = _queueEnd = _queueTail = 0;
    _matchNode = nullptr;
    _matchIndex = 0;
    _historyEnd = 0;
    _historySize = 0;
    _packetCount = 0;
    _ended = true;
}

void PacketLexer::addToken(ScanToken const& token)
{
    if (token.hasFlag(ScanToken::GrabLine | ScanToken::GrabFoldedLine)
        && (!token.getResult() || token.getResult()->getLineCapacity() == 0))
        ThrowException(LogicError(fi18n("[Scanner] Illegal token definition, request line of text and no buffer supplied"),
                                  "Decoder", 2),
                       __PRETTY_FUNCTION__, __LINE__);
    _tokens.push_back(&token);
}

bool PacketLexer::build(ScanTreeFactoryPtr const& factory)
{
    ScanTreeFactoryPtr const source = factory ? factory : std::make_shared<ScanTreeFactory>();
    _root = source->build(_tokens);
    _lineStart = _root->getLineStart();
    // Each live cursor stands for one earlier start byte (two where a packet boundary restarted a
    // line), so twice the token bytes and tokens, plus the restart cursors, bounds the ring.
    std::uint64_t const n = 2 * (std::uint64_t(_tokens.size()) + _root->getCharCount()) + 8;
    _queueSize = nextPowOf2(static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 1u << 30)));
    ZtAssert((_queueSize & (_queueSize - 1)) == 0 && _queueSize >= 4);
    _queue = std::make_unique<ScanTree const*[]>(_queueSize);
    findReset();
    return true;
}

std::size_t PacketLexer::getMemoryUsage() const
{
    return sizeof(*this) + std::size_t(_queueSize) * sizeof(ScanTree const*)
         + (_root ? std::size_t(_root->getNodeCount()) * sizeof(ScanTree) : 0);
}

void PacketLexer::pushCursor(ScanTree const* node)
{
    std::uint32_t const next = (_queueTail + 1) & (_queueSize - 1);
    // The ring is sized so that it never fills; should it, the newest cursor is dropped rather
    // than overwrite the oldest.
    if (next == _queueHead)
        return;
    _queue[_queueTail] = node;
    _queueTail = next;
}

void PacketLexer::resetCursors()
{
    _queueHead = _queueEnd = _queueTail = 0;
    if (!_queue)
        return;
    pushCursor(_lineStart);
    if (_singleByteTokens)
        pushCursor(_root.get());
    _queueEnd = _queueTail;
}

void PacketLexer::findReset()
{
    _matchNode = nullptr;
    _matchIndex = 0;
    _maxBytes = NoLimit;
    _historyEnd = 0;
    _historySize = 0;
    _ended = true;
    DecodeScanner::setPacket(nullptr);
    resetCursors();
}

void PacketLexer::remember(std::uint8_t byte)
{
    _history[_historyEnd++] = byte;
    _historySize = std::min<std::uint32_t>(_historySize + 1, HistorySize);
}

void PacketLexer::setPacket(PacketData const* packet)
{
    _matchNode = nullptr;
    _matchIndex = 0;
    _historyEnd = 0;
    _historySize = 0;
    _ended = true;
    if (_tokens.empty() || !_queue) {
        DecodeScanner::setPacket(nullptr);
        return;
    }
    ++_packetCount;
    resetCursors();
    if (!DecodeScanner::setPacket(packet))
        return;
    _ended = false;
    _byte = getCurrentByte();
    remember(_byte);
}

ScanToken const* PacketLexer::findNext()
{
    if (ScanToken const* token = processFoundTokens())
        return token;
    while (!_ended) {
        if (byteStep()) {
            if (ScanToken const* token = processFoundTokens())
                return token;
        }
    }
    return nullptr;
}

bool PacketLexer::byteStep()
{
    if (getScanCount() >= _maxBytes) {
        _ended = true;
        return false;
    }
    std::uint32_t const mask = _queueSize - 1;
    while (_queueHead != _queueEnd) {
        ScanTree const* cursor = _queue[_queueHead];
        _queueHead = (_queueHead + 1) & mask;
        ScanTree const* child = cursor->getNext(_byte);
        if (!child)
            continue;
        pushCursor(child);
        if (child->getTokenCount() != 0) {
            _matchNode = child;
            _matchIndex = 0;
            return true;
        }
    }
    if (_byteScanner)
        _byteScanner(_byte);
    advance();
    return false;
}

void PacketLexer::advance()
{
    std::uint8_t const byte = _byte;
    if (_singleByteTokens) {
        pushCursor(_root.get());
    } else if (ScanTree const* start = _root->getNext(byte)) {
        pushCursor(start);
    }
    std::uint8_t next = 0;
    switch (moveForward(next)) {
    case End:
        _ended = true;
        break;
    case PacketBoundary:
        ++_packetCount;
        // A new packet starts a new line; after CR or LF the start cursor above already is one.
        if (byte != '\n' && byte != '\r')
            pushCursor(_lineStart);
        break;
    case LayerChange:
        // No match spans a switch between layers; the new layer's first bytes start a line.
        resetCursors();
        break;
    case MoreData:
        break;
    }
    _queueEnd = _queueTail;
    if (!_ended) {
        _byte = next;
        remember(next);
    }
}

bool PacketLexer::confirm(ScanToken const& token) const
{
    // An EndOfLine hit stands on the CR or LF after the token's bytes.
    std::uint32_t const skip = token.hasFlag(ScanToken::EndOfLine) ? 1 : 0;
    std::uint32_t const length = token.getLength();
    if (_historySize < length + skip)
        return false;
    std::uint8_t index = static_cast<std::uint8_t>(_historyEnd - skip - length);
    for (std::uint32_t i = 0; i < length; ++i, ++index) {
        if (_history[index] != token.getBytes()[i])
            return false;
    }
    return true;
}

void PacketLexer::fillResult(ScanToken const& token)
{
    ScanResult* result = token.getResult();
    if (!result)
        return;
    result->_packet = getPacket();
    result->_packetPos = getPos();
    result->_truePos = getTruePos();
    bool const decoded = isDecoding();
    result->_decodeBuffer = decoded ? getBuffer() : ByteRange();
    result->_bufferPosition = decoded ? getBufferPosition() : 0;
    if (!token.hasFlag(ScanToken::GrabLine | ScanToken::GrabFoldedLine))
        return;
    bool const singleLine = token.hasFlag(ScanToken::GrabLine);
    if (decoded)
        result->_lineLength = grabLine(LayerReader(result->_decodeBuffer, result->_bufferPosition), singleLine,
                                       result->_line.get(), result->_lineCapacity);
    else
        result->_lineLength = grabLine(LayerReader(getPacket(), getPos(), getTruePos() - getPos()), singleLine,
                                       result->_line.get(), result->_lineCapacity);
}

ScanToken const* PacketLexer::processFoundTokens()
{
    while (_matchNode && _matchIndex < _matchNode->getTokenCount()) {
        std::uint64_t const index = _matchNode->getTokenIndexes()[_matchIndex++];
        ZtAssert(index < _tokens.size());
        ScanToken const& token = *_tokens[index];
        if (!token.hasFlag(ScanToken::CaseInsensitive) && !confirm(token))
            continue;
        fillResult(token);
        return &token;
    }
    _matchNode = nullptr;
    return nullptr;
}

} // namespace zt
