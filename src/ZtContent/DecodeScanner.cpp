#include "ZtContent/DecodeScanner.h"

#include "ZtContent/LayerReader.h"
#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtData/Records/PacketData.h"
#include "ZtStream/Compression/Brotli.h"
#include "ZtStream/Compression/Zlib.h"

#include <boost/format.hpp>

#include <algorithm>
#include <string>

namespace zt {

namespace {

constexpr char MODULE[] = "Decoder";
constexpr std::uint32_t ZlibBufferSize = 65536;
// A decoded buffer above this size is released after its stream rather than kept for the next.
constexpr std::size_t KeptBufferCapacity = 1 << 20;

void debug(std::string const& text)
{
    Log::log(LogLevel::Debug, MODULE, text);
}

std::string typeName(DecodeScanner::DecodeType type)
{
    return DecodeScanner::DecodeTypeToString(type);
}

enum class Codec { Gzip, Deflate, Brotli };

enum class Outcome {
    Failed,   // nothing usable came out
    Complete, // the whole input was decoded
    Partial,  // damaged or cut-off input: what came before the damage
    Cut,      // the output reached the cap
};

bool runCodec(Codec codec, ByteRange input, std::vector<std::uint8_t>& out, std::uint64_t limit)
{
    if (codec == Codec::Brotli)
        return Brotli::decompress(input, out, limit);
    Zlib zlib(codec == Codec::Gzip ? Zlib::GZIP : Zlib::ZLIB, ZlibBufferSize);
    zlib.setMaxOutputSize(limit);
    return zlib.inflate(input, out);
}

// Decompresses input into out, never more than limit bytes. The codecs answer false both for damage
// and for output beyond their limit; the size reached tells the two apart, and a small limit that
// the first output window alone passes is probed with one window.
Outcome decompress(Codec codec, ByteRange input, std::vector<std::uint8_t>& out, std::uint64_t limit)
{
    out.clear();
    if (input.empty())
        return Outcome::Failed;
    bool const ok = runCodec(codec, input, out, limit);
    if (!ok && out.empty() && limit < BROTLI_BUFF_SIZE) {
        std::vector<std::uint8_t> probe;
        (void)runCodec(codec, input, probe, BROTLI_BUFF_SIZE);
        if (probe.size() <= limit)
            return Outcome::Failed;
        probe.resize(static_cast<std::size_t>(limit));
        out.swap(probe);
        return Outcome::Cut;
    }
    if (out.empty())
        return Outcome::Failed;
    if (!ok)
        return out.size() + BROTLI_BUFF_SIZE > limit ? Outcome::Cut : Outcome::Partial;
    return Outcome::Complete;
}

bool isLineEnd(std::uint8_t byte)
{
    return byte == '\r' || byte == '\n';
}

// CR LF, a lone CR or a lone LF.
bool parseLineEnd(LayerReader& reader)
{
    if (reader.atEnd() || !isLineEnd(reader.peek()))
        return false;
    bool const cr = reader.peek() == '\r';
    reader.next();
    if (cr && !reader.atEnd() && reader.peek() == '\n')
        reader.next();
    return true;
}

bool isLetter(std::uint8_t byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

bool parseName(LayerReader& reader)
{
    if (reader.atEnd() || !isLetter(reader.peek()))
        return false;
    while (!reader.atEnd() && isLetter(reader.peek()))
        reader.next();
    return true;
}

bool parseQuoted(LayerReader& reader)
{
    if (reader.atEnd() || reader.peek() != '"')
        return false;
    reader.next();
    while (!reader.atEnd()) {
        std::uint8_t const byte = reader.peek();
        reader.next();
        if (byte == '"')
            return true;
        if (byte == '\\') {
            if (reader.atEnd())
                return false;
            reader.next();
        }
    }
    return false;
}

int hexValue(std::uint8_t byte)
{
    if (byte >= '0' && byte <= '9')
        return byte - '0';
    if (byte >= 'a' && byte <= 'f')
        return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F')
        return byte - 'A' + 10;
    return -1;
}

// size *( " " ) [ ";" ext *( ";" ext ) ] line-end, where ext is name [ "=" ( name / quoted ) ].
bool parseChunkHeader(LayerReader& reader, std::uint32_t& size)
{
    std::uint64_t value = 0;
    bool digits = false;
    while (!reader.atEnd() && hexValue(reader.peek()) >= 0) {
        value = value * 16 + std::uint64_t(hexValue(reader.peek()));
        if (value > 0xFFFFFFFFull)
            return false;
        digits = true;
        reader.next();
    }
    if (!digits)
        return false;
    while (!reader.atEnd() && reader.peek() == ' ')
        reader.next();
    if (!reader.atEnd() && reader.peek() == ';') {
        do {
            reader.next();
            if (!parseName(reader))
                return false;
            if (!reader.atEnd() && reader.peek() == '=') {
                reader.next();
                if (!parseName(reader) && !parseQuoted(reader))
                    return false;
            }
        } while (!reader.atEnd() && reader.peek() == ';');
    }
    size = static_cast<std::uint32_t>(value);
    return parseLineEnd(reader);
}

} // namespace

// One region decode: the reader stands on the region's first byte and, on success, just after the
// last byte consumed; output receives the decoded bytes.
struct DecodeWork {
    DecodeScanner& scanner;
    DecodeScanner::DecodeLayer const& layer;
    LayerReader& reader;
    std::uint64_t limit;
    std::vector<std::uint8_t>& output;
    ByteRange decoded;

    // Room left under the per-session cap.
    std::uint64_t room() const { return scanner._maxDecodedBytes - std::min(scanner._decodedBytes, scanner._maxDecodedBytes); }

    // Keeps out within the cap; false when nothing may be kept.
    bool fitToCap(std::vector<std::uint8_t>& out, bool cut)
    {
        std::uint64_t const left = room();
        if (out.size() > left) {
            out.resize(static_cast<std::size_t>(left));
            cut = true;
        }
        if (cut)
            ++scanner._decodeCuts;
        scanner._decodedBytes += out.size();
        return !out.empty();
    }

    bool refuseWhenCapped()
    {
        if (room() != 0)
            return false;
        ++scanner._decodeCuts;
        debug((boost::format("Decoded output limit of %d bytes per session reached; region at offset %d scanned as it is")
               % scanner._maxDecodedBytes % reader.streamOffset())
                  .str());
        return true;
    }

    bool skipRegion()
    {
        if (limit == 0)
            return false;
        std::uint64_t const n = layer._decodeLength == 0 ? 1 : std::min<std::uint64_t>(limit, layer._decodeLength);
        return reader.skip(n) != 0;
    }

    bool copyRegion()
    {
        std::uint64_t const n = std::min<std::uint64_t>(limit, layer._decodeLength);
        if (n == 0 || refuseWhenCapped())
            return false;
        output.clear();
        if (reader.take(n, &output) == 0)
            return false;
        fitToCap(output, false);
        return true;
    }

    bool zipRegion(Codec codec)
    {
        std::uint64_t const offset = reader.streamOffset();
        std::uint32_t const length = layer._decodeLength;
        if (length > limit) {
            debug((boost::format("Cannot decompress region at offset %d length %d because it extends beyond the scan limit")
                   % offset % length)
                      .str());
            return false;
        }
        if (refuseWhenCapped())
            return false;
        std::vector<std::uint8_t> work;
        if (reader.take(length, &work) < length) {
            debug((boost::format("Cannot decompress region at offset %d length %d because it extends beyond the end of "
                                 "payload.")
                   % offset % length)
                      .str());
            return false;
        }
        Outcome const outcome = decompress(codec, work, output, room());
        if (outcome == Outcome::Failed) {
            debug((boost::format(codec == Codec::Brotli
                                     ? "Region at offset %X length %d did not successfully decompress by brotli decoder."
                                     : "Region at offset %X length %d did not successfully decompress")
                   % offset % length)
                      .str());
            return false;
        }
        return fitToCap(output, outcome == Outcome::Cut);
    }

    // A range the parser supplies, decompressed; the region itself is consumed as by skip.
    bool zipRange(Codec codec)
    {
        ByteRange const range = layer._refRange;
        if (range.size() > limit) {
            debug("Cannot decompress range length " + std::to_string(range.size())
                  + " because it extends beyond the scan limit " + std::to_string(limit) + " .");
        } else if (!refuseWhenCapped()) {
            Outcome const outcome = decompress(codec, range, output, room());
            if (outcome == Outcome::Failed) {
                output.clear();
                debug("Range of length " + std::to_string(range.size())
                      + (codec == Codec::Brotli ? " did not successfully decompress by brotli decoder."
                                                : " did not successfully decompress by Zip decoder."));
            } else {
                fitToCap(output, outcome == Outcome::Cut);
            }
        }
        return skipRegion();
    }

    enum class ChunkMode { Plain, Gzip, Deflate, Skip, Brotli };

    bool chunkedRegion(ChunkMode mode)
    {
        if (mode != ChunkMode::Skip && refuseWhenCapped())
            return false;
        reader.limitTo(limit);
        std::vector<std::uint8_t> joined;
        std::vector<std::uint8_t>* const keep = mode == ChunkMode::Skip ? nullptr : &joined;
        bool kept = false;
        LayerReader header = reader;
        std::uint32_t size = 0;
        bool matched = parseChunkHeader(header, size);
        while (matched && size != 0) {
            std::size_t const before = joined.size();
            LayerReader data = header;
            if (data.take(size, keep) == 0)
                break;
            if (data.atEnd()) {
                kept = true;
                reader = data;
                break;
            }
            if (!parseLineEnd(data)) {
                joined.resize(before);
                reader = header;
                matched = false;
                break;
            }
            kept = true;
            reader = data;
            header = reader;
            matched = parseChunkHeader(header, size);
        }
        if (matched && size == 0) {
            reader = header;
            LayerReader after = reader;
            if (parseLineEnd(after)) {
                reader = after;
                kept = true;
            }
        }
        if (!kept)
            return false;
        switch (mode) {
        case ChunkMode::Skip:
            return true;
        case ChunkMode::Plain:
            output.swap(joined);
            fitToCap(output, false);
            return true;
        default:
            break;
        }
        Codec const codec =
            mode == ChunkMode::Gzip ? Codec::Gzip : mode == ChunkMode::Brotli ? Codec::Brotli : Codec::Deflate;
        Outcome const outcome = decompress(codec, joined, output, room());
        if (outcome == Outcome::Failed)
            return false;
        fitToCap(output, outcome == Outcome::Cut);
        return true;
    }

    // Runs the layer's pending decoder; false leaves the reader where it was meaningless.
    bool run()
    {
        output.clear();
        decoded = {};
        bool ok = false;
        switch (layer._decodeType) {
        case DecodeScanner::ref:
            ok = skipRegion();
            decoded = layer._refRange;
            return ok;
        case DecodeScanner::copy:
            ok = copyRegion();
            break;
        case DecodeScanner::skip:
            return skipRegion();
        case DecodeScanner::gzip:
        case DecodeScanner::br: {
            Codec const codec = layer._decodeType == DecodeScanner::gzip ? Codec::Gzip : Codec::Brotli;
            ok = !layer._refRange.empty() && layer._decodeLength == 0 ? zipRange(codec) : zipRegion(codec);
            break;
        }
        case DecodeScanner::deflate:
            ok = zipRegion(Codec::Deflate);
            break;
        case DecodeScanner::chunked:
            ok = chunkedRegion(ChunkMode::Plain);
            break;
        case DecodeScanner::chunked_gzip:
            ok = chunkedRegion(ChunkMode::Gzip);
            break;
        case DecodeScanner::chunked_deflate:
            ok = chunkedRegion(ChunkMode::Deflate);
            break;
        case DecodeScanner::chunked_skip:
            return chunkedRegion(ChunkMode::Skip);
        case DecodeScanner::chunked_br:
            ok = chunkedRegion(ChunkMode::Brotli);
            break;
        default:
            return false;
        }
        if (ok && !output.empty())
            decoded = ByteRange(output.data(), output.size());
        return ok;
    }
};

class DecodeScanner::DecodeLayerVtable {
public:
    virtual ~DecodeLayerVtable() = default;
    virtual bool pushDecodingLayer(std::uint32_t budget, DecodeScanner& scanner, DecodeLayer& layer,
                                   DecodeLayer& next) const = 0;
    virtual std::uint8_t getCurrentByte(DecodeLayer const& layer) const = 0;
    virtual MoveForwardResult moveForward(DecodeScanner& scanner, DecodeLayer& layer, std::uint8_t& byte) const = 0;
    virtual std::uint32_t truePos(DecodeLayer const& layer) const = 0;

protected:
    static bool enterDecoded(DecodeLayer const& layer, ByteRange decoded, DecodeLayer& next)
    {
        if (layer._decodeType == skip || layer._decodeType == chunked_skip || decoded.empty())
            return false;
        next._range = decoded;
        next._decodeCurrent = 0;
        return true;
    }
};

class BaseLayerDecode final : public DecodeScanner::DecodeLayerVtable {
public:
    bool pushDecodingLayer(std::uint32_t budget, DecodeScanner& scanner, DecodeScanner::DecodeLayer& layer,
                           DecodeScanner::DecodeLayer& next) const override
    {
        LayerReader reader(scanner._packet, layer._pos, layer._packetOffset);
        DecodeWork work{scanner, layer, reader, budget, next._buffer, {}};
        if (!work.run())
            return false;
        auto const last = reader.lastConsumed();
        scanner._packet = last.packet;
        layer._payload = last.packet->getPayload();
        layer._packetPayloadSize = last.packet->getPayloadSize();
        layer._pos = last.pos;
        layer._packetOffset = last.packetOffset;
        return enterDecoded(layer, work.decoded, next);
    }

    std::uint8_t getCurrentByte(DecodeScanner::DecodeLayer const& layer) const override
    {
        ZtAssert(layer._pos < layer._packetPayloadSize);
        return layer._payload[layer._pos];
    }

    DecodeScanner::MoveForwardResult moveForward(DecodeScanner& scanner, DecodeScanner::DecodeLayer& layer,
                                                 std::uint8_t& byte) const override
    {
        if (!layer._payload || layer._pos >= layer._packetPayloadSize)
            return DecodeScanner::End;
        if (++layer._pos < layer._packetPayloadSize) {
            byte = layer._payload[layer._pos];
            return DecodeScanner::MoreData;
        }
        PacketData const* next = scanner._packet->getNextPacket();
        while (next && next->getPayloadSize() == 0)
            next = next->getNextPacket();
        if (!next)
            return DecodeScanner::End;
        layer._packetOffset += layer._packetPayloadSize;
        scanner._packet = next;
        layer._payload = next->getPayload();
        layer._packetPayloadSize = next->getPayloadSize();
        layer._pos = 0;
        byte = layer._payload[0];
        return DecodeScanner::PacketBoundary;
    }

    std::uint32_t truePos(DecodeScanner::DecodeLayer const& layer) const override
    {
        return layer._packetOffset + layer._pos;
    }
};

class SubsequentDecode final : public DecodeScanner::DecodeLayerVtable {
public:
    bool pushDecodingLayer(std::uint32_t budget, DecodeScanner& scanner, DecodeScanner::DecodeLayer& layer,
                           DecodeScanner::DecodeLayer& next) const override
    {
        std::uint64_t const left = layer._range.size() - layer._decodeCurrent;
        LayerReader reader(layer._range, layer._decodeCurrent);
        DecodeWork work{scanner, layer, reader, std::min<std::uint64_t>(budget, left), next._buffer, {}};
        if (!work.run())
            return false;
        layer._decodeCurrent = reader.lastConsumed().pos;
        return enterDecoded(layer, work.decoded, next);
    }

    std::uint8_t getCurrentByte(DecodeScanner::DecodeLayer const& layer) const override
    {
        ZtAssert(layer._decodeCurrent < layer._range.size());
        return layer._range[layer._decodeCurrent];
    }

    DecodeScanner::MoveForwardResult moveForward(DecodeScanner&, DecodeScanner::DecodeLayer& layer,
                                                 std::uint8_t& byte) const override
    {
        if (++layer._decodeCurrent < layer._range.size()) {
            byte = layer._range[layer._decodeCurrent];
            return DecodeScanner::MoreData;
        }
        layer.clearPending();
        layer._range = {};
        layer._buffer.clear();
        return DecodeScanner::End;
    }

    std::uint32_t truePos(DecodeScanner::DecodeLayer const& layer) const override { return layer._decodeCurrent; }
};

namespace {

BaseLayerDecode const baseDecodeVtable;
SubsequentDecode const subsequentDecodeVtable;

} // namespace

char const* DecodeScanner::DecodeTypeToString(DecodeType type)
{
    static constexpr char const* names[] = {"none",    "ref",     "copy",           "skip",
                                            "gzip",    "xpress",  "deflate",        "chunked",
                                            "chunked_gzip", "chunked_deflate", "chunked_xpress", "chunked_skip",
                                            "br",      "chunked_br"};
    return type < std::size(names) ? names[type] : "unknown";
}

void DecodeScanner::DecodeLayer::clearPending()
{
    _decodeType = none;
    _decodeStart = 0;
    _decodeLength = 0;
    _refRange = {};
}

DecodeScanner::DecodeScanner()
{
    _layers[0]._vtable = &baseDecodeVtable;
    for (std::size_t i = 1; i < MaxLayers; ++i)
        _layers[i]._vtable = &subsequentDecodeVtable;
}

DecodeScanner::~DecodeScanner() = default;

void DecodeScanner::clearDecodeStack()
{
    for (std::size_t i = 1; i < MaxLayers; ++i) {
        DecodeLayer& layer = _layers[i];
        layer.clearPending();
        layer._range = {};
        layer._decodeCurrent = 0;
        if (layer._buffer.capacity() > KeptBufferCapacity)
            std::vector<std::uint8_t>().swap(layer._buffer);
        else
            layer._buffer.clear();
    }
    _stackTop = 1;
    _layers[0]._vtable = &baseDecodeVtable;
}

void DecodeScanner::resetDecodedBytes()
{
    _decodedBytes = 0;
}

bool DecodeScanner::setPacket(PacketData const* packet)
{
    clearDecodeStack();
    DecodeLayer& base = _layers[0];
    base._pos = 0;
    base._packetOffset = 0;
    _scanCount = 0;
    bool const bufferPending = _decodedBufferPending;
    _decodedBufferPending = false;
    if (!bufferPending)
        base.clearPending();
    while (packet && packet->getPayloadSize() == 0)
        packet = packet->getNextPacket();
    _packet = packet;
    if (!packet) {
        base._payload = nullptr;
        base._packetPayloadSize = 0;
        base.clearPending();
        _decoderQueue.clear();
        return false;
    }
    SessionData const* session = packet->getSession();
    if (!session || session != _session)
        _decodedBytes = 0;
    _session = session;
    base._payload = packet->getPayload();
    base._packetPayloadSize = packet->getPayloadSize();
    if (base._decodeType != none) {
        if (activateDecoder())
            return true;
        // A consumed region that gave nothing to scan is stepped over.
        if (base._pos != 0 || base._packetOffset != 0) {
            std::uint8_t byte = 0;
            if (base._vtable->moveForward(*this, base, byte) == End)
                return false;
        }
    }
    return true;
}

std::uint8_t DecodeScanner::getCurrentByte() const
{
    DecodeLayer const& layer = current();
    return layer._vtable->getCurrentByte(layer);
}

ByteRange DecodeScanner::getBuffer() const
{
    return isDecoding() ? current()._range : ByteRange();
}

std::uint32_t DecodeScanner::getBufferPosition() const
{
    return isDecoding() ? current()._decodeCurrent : 0;
}

bool DecodeScanner::stackSpaceCheck() const
{
    if (_stackTop < MaxLayers)
        return true;
    Log::log(LogLevel::Failure, MODULE, "Content decoding depth limit reached");
    return false;
}

void DecodeScanner::pushDecodeStack()
{
    ZtAssert(_stackTop < MaxLayers);
    ++_stackTop;
}

void DecodeScanner::popDecodeStack()
{
    ZtAssert(_stackTop > 1);
    --_stackTop;
    ZtAssert(current()._decodeType != none);
    current().clearPending();
}

bool DecodeScanner::activateDecoder()
{
    DecodeLayer& layer = current();
    if (!stackSpaceCheck()) {
        layer.clearPending();
        return false;
    }
    DecodeLayer& next = _layers[_stackTop];
    next.clearPending();
    next._range = {};
    next._decodeCurrent = 0;
    next._buffer.clear();
    std::uint32_t const budget = ScanBudget - static_cast<std::uint32_t>(std::min<std::uint64_t>(_scanCount, ScanBudget));
    if (!layer._vtable->pushDecodingLayer(budget, *this, layer, next)) {
        layer.clearPending();
        return false;
    }
    pushDecodeStack();
    return true;
}

void DecodeScanner::takeQueuedDecoder()
{
    if (_stackTop != 1 || _layers[0]._decodeType != none || _decoderQueue.empty())
        return;
    QueuedDecoder const entry = _decoderQueue.front();
    _decoderQueue.pop_front();
    (void)setDecode(entry.type, entry.offset, entry.length, entry.range);
}

DecodeScanner::MoveForwardResult DecodeScanner::moveForward(std::uint8_t& byte)
{
    bool layerLeft = false;
    for (;;) {
        takeQueuedDecoder();
        DecodeLayer& layer = current();
        MoveForwardResult const result = layer._vtable->moveForward(*this, layer, byte);
        if (result == End) {
            if (_stackTop == 1)
                return End;
            popDecodeStack();
            layerLeft = true;
            continue;
        }
        ++_scanCount;
        if (layer._decodeType != none && layer._vtable->truePos(layer) == layer._decodeStart) {
            std::uint32_t const start = layer._vtable->truePos(layer);
            if (activateDecoder()) {
                byte = getCurrentByte();
                return LayerChange;
            }
            if (layer._vtable->truePos(layer) != start) {
                // The region was consumed without a layer to scan (skip, empty output): the whole
                // region counts as one move.
                --_scanCount;
                continue;
            }
            // Nothing consumed: the region is scanned as it is, from its first byte.
            byte = getCurrentByte();
        }
        return layerLeft ? LayerChange : result;
    }
}

bool DecodeScanner::setDecode(DecodeType type, std::uint32_t offset, std::uint32_t length, ByteRange range)
{
    if (type == none)
        return false;
    DecodeLayer& base = _layers[0];
    if (!isScanning() || base._pos >= base._packetPayloadSize) {
        debug("Cannot activate decoding type " + typeName(type)
              + " because scanning is not active yet or already finished");
        return false;
    }
    DecodeLayer& layer = current();
    if (layer._decodeType != none) {
        debug("Cannot install decoder because a decoder of type " + typeName(layer._decodeType) + " is already pending");
        return false;
    }
    std::uint32_t const position = layer._vtable->truePos(layer);
    if (offset <= position) {
        debug("Cannot install decoder at offset " + std::to_string(offset) + " because the scanning position is "
              + std::to_string(position));
        return false;
    }
    if (length == 0 && range.empty() && (type == copy || type == gzip || type == deflate || type == br)) {
        debug("Installing a decoder requires a length parameter with encoding type " + typeName(type));
        return false;
    }
    layer._decodeType = type;
    layer._decodeStart = offset;
    layer._decodeLength = length;
    layer._refRange = (type == ref || type == gzip || type == br) ? range : ByteRange();
    return true;
}

bool DecodeScanner::setDecodedBuffer(std::uint32_t length, ByteRange range)
{
    DecodeLayer& base = _layers[0];
    if (isScanning() || base._pos != 0) {
        debug("Cannot install decoded buffer because the scanning position is " + std::to_string(base._pos));
        return false;
    }
    base._decodeType = ref;
    base._decodeStart = 0;
    base._decodeLength = length;
    base._refRange = range;
    _decodedBufferPending = true;
    return true;
}

bool DecodeScanner::queueDecoder(DecodeType type, std::uint32_t offset, std::uint32_t length, ByteRange range)
{
    if (isScanning() && range.empty()) {
        debug("Cannot queue decoding type " + typeName(type) + " because scanning is already in process");
        return false;
    }
    if (_layers[0]._decodeType != none) {
        debug("Cannot queue decoding type " + typeName(type) + " because base layer already has a pending decode");
        return false;
    }
    _decoderQueue.push_back({type, offset, length, range});
    return true;
}

} // namespace zt
