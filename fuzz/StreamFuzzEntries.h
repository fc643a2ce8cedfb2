#pragma once

// Entry functions of the fuzz targets over the foundation's binary forms: MessagePack on streams and
// through the archives (the parameter list, typed value and field forms, MessagePack and binary), and
// block-compressed reads for each codec. Shared with the tests that replay their corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtStream/Archive.h"
#include "ZtStream/Compression/DataCompression.h"
#include "ZtStream/Compression/FileStreamBlockCompress.h"
#include "ZtStream/MsgPack.h"
#include "ZtStream/MsgPackArchive.h"
#include "ZtStream/MsgPackCodec.h"
#include "ZtStream/StringStream.h"
#include "ZtUtils/Threads/WorkerThreadPool.h"
#include "ZtUtils/Values/Field.h"
#include "ZtUtils/Values/Variant.h"
#include "ZtUtils/Xml/MsgPackToXml.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zt::fuzz {

namespace detail {

// Nesting the harness follows; deeper input is left unread.
inline constexpr int msgPackWalkDepth = 64;

// Reads one value of any kind through the typed decoders, the way a reader that peeks at the kind
// does. False at the end of the data or at a kind the codec has no reader for.
inline bool readMsgPack(Stream& stream, MsgPack& out, int depth)
{
    MsgPack::Type type;
    std::size_t length = 0;
    if (depth > msgPackWalkDepth || !msgpack::deserializeTypeAndLength(type, length, stream, true))
        return false;
    switch (type) {
    case MsgPack::Null: msgpack::deserialize(nullptr, stream); out = MsgPack(); return true;
    case MsgPack::Bool: { bool v = false; msgpack::deserialize(v, stream); out = MsgPack(v); return true; }
    case MsgPack::Float32: { float v = 0; msgpack::deserialize(v, stream); out = MsgPack(v); return true; }
    case MsgPack::Float64: { double v = 0; msgpack::deserialize(v, stream); out = MsgPack(v); return true; }
    case MsgPack::Int8: { std::int8_t v = 0; msgpack::deserialize(v, stream); out = MsgPack(v); return true; }
    case MsgPack::Int16: { std::int16_t v = 0; msgpack::deserialize(v, stream); out = MsgPack(v); return true; }
    case MsgPack::Int32: { std::int32_t v = 0; msgpack::deserialize(v, stream); out = MsgPack(v); return true; }
    case MsgPack::Int64: { std::int64_t v = 0; msgpack::deserialize(v, stream); out = MsgPack(v); return true; }
    case MsgPack::UInt8: { std::uint8_t v = 0; msgpack::deserialize(v, stream); out = MsgPack(v); return true; }
    case MsgPack::UInt16: { std::uint16_t v = 0; msgpack::deserialize(v, stream); out = MsgPack(v); return true; }
    case MsgPack::UInt32: { std::uint32_t v = 0; msgpack::deserialize(v, stream); out = MsgPack(v); return true; }
    case MsgPack::UInt64: { std::uint64_t v = 0; msgpack::deserialize(v, stream); out = MsgPack(v); return true; }
    case MsgPack::String: { std::string v; msgpack::deserialize(v, stream, false); out = MsgPack(std::move(v)); return true; }
    case MsgPack::Binary: {
        std::string v;
        msgpack::deserialize(v, stream, false);
        out = MsgPack(MsgPack::binary(v.begin(), v.end()));
        return true;
    }
    case MsgPack::Array: {
        std::size_t count = 0;
        msgpack::deserializeArrayHeader(count, stream);
        MsgPack::array values;
        for (std::size_t i = 0; i < count; ++i) {
            MsgPack element;
            if (!readMsgPack(stream, element, depth + 1))
                return false;
            values.push_back(std::move(element));
        }
        out = MsgPack(std::move(values));
        return true;
    }
    case MsgPack::Object: {
        std::size_t count = 0;
        msgpack::deserializeObjectHeader(count, stream);
        MsgPack::object values;
        for (std::size_t i = 0; i < count; ++i) {
            MsgPack key;
            MsgPack value;
            if (!readMsgPack(stream, key, depth + 1) || !readMsgPack(stream, value, depth + 1))
                return false;
            values.emplace(std::move(key), std::move(value));
        }
        out = MsgPack(std::move(values));
        return true;
    }
    case MsgPack::Extension: return false;
    }
    return false;
}

inline std::vector<MsgPack> readAllMsgPack(std::string const& bytes)
{
    StringStream stream(bytes);
    std::vector<MsgPack> values;
    MsgPack value;
    while (values.size() < 256 && readMsgPack(stream, value, 0))
        values.push_back(value);
    return values;
}

// A value's integers are read back in the kind the shortest form gives (the Int8 96 comes back as
// the UInt8 96), and integer keys of different kinds but one number (the Int8 0 and the UInt8 0)
// are written alike and read back as one pair. This form takes both differences out.
inline MsgPack canonicalMsgPack(MsgPack const& value)
{
    MsgPack::Type const type = value.type();
    if (type >= MsgPack::Int8 && type <= MsgPack::Int64 && value.getInt64() < 0)
        return MsgPack(value.getInt64());
    if (type >= MsgPack::Int8 && type <= MsgPack::UInt64)
        return MsgPack(value.getUInt64());
    if (type == MsgPack::Array) {
        MsgPack::array elements;
        for (MsgPack const& element : value.getArray())
            elements.push_back(canonicalMsgPack(element));
        return MsgPack(std::move(elements));
    }
    if (type == MsgPack::Object) {
        MsgPack::object pairs;
        for (auto const& [key, element] : value.getObject())
            pairs.emplace(canonicalMsgPack(key), canonicalMsgPack(element));
        return MsgPack(std::move(pairs));
    }
    return value;
}

inline std::string writeCanonicalMsgPack(std::vector<MsgPack> const& values)
{
    StringStream stream;
    for (MsgPack const& value : values)
        msgpack::serialize(canonicalMsgPack(value), stream);
    return stream.getBuffer();
}

inline std::string writeAllMsgPack(std::vector<MsgPack> const& values)
{
    StringStream stream;
    for (MsgPack const& value : values)
        msgpack::serialize(value, stream);
    return stream.getBuffer();
}

// Reads a record through an archive of type In, writes it through Out and reads that back: the
// second reading must succeed and write the same bytes.
template <class Record, class In, class Out, class Transfer>
void archiveRoundTrip(std::string const& bytes, Transfer transfer)
{
    Record record;
    {
        StringStream stream(bytes);
        In archive(stream, 1);
        try {
            transfer(archive, record);
        } catch (Exception const&) {
            return;
        }
    }
    auto write = [&](Record& r) {
        StringStream stream;
        Out archive(stream, 1);
        transfer(archive, r);
        return stream.getBuffer();
    };
    std::string const written = write(record);
    Record again;
    StringStream stream(written);
    In archive(stream, 1);
    try {
        transfer(archive, again);
    } catch (Exception const& e) {
        finding("an archive does not read what it wrote: " + e.message());
    }
    if (write(again) != written)
        finding("an archive reads back another record than it wrote");
}

} // namespace detail

// MessagePack input; the first byte chooses the reader:
//   0 any values, written again and shown as XML; 1-3 the parameter list, typed value and field
//   through the MessagePack archive; 4-6 the same through the binary archive; 7 lists of texts.
inline void fuzzMsgPack(std::string const& bytes)
{
    Selected const input = select(bytes);
    std::string const data(input.data);
    auto both = [](auto& archive, auto& record) { archive & record; };
    switch (input.selector % 8) {
    case 0: {
        std::vector<MsgPack> values;
        try {
            values = detail::readAllMsgPack(data);
        } catch (Exception const&) {
            return;
        }
        std::string const written = detail::writeAllMsgPack(values);
        std::vector<MsgPack> again;
        try {
            again = detail::readAllMsgPack(written);
        } catch (Exception const& e) {
            finding("written MessagePack does not read back: " + e.message());
        }
        if (again.size() != values.size() || detail::writeCanonicalMsgPack(again) != detail::writeCanonicalMsgPack(values))
            finding("MessagePack reads back other values than were written");
        XmlDocument document;
        for (MsgPack const& value : values)
            msgpack::toXml(value, &document);
        std::string xml;
        document.xml(xml, 0, true);
        return;
    }
    case 1: detail::archiveRoundTrip<StringParams, MsgPackInputArchive, MsgPackOutputArchive>(data, both); return;
    case 2: detail::archiveRoundTrip<Variant, MsgPackInputArchive, MsgPackOutputArchive>(data, both); return;
    case 3: detail::archiveRoundTrip<Field, MsgPackInputArchive, MsgPackOutputArchive>(data, both); return;
    case 4: detail::archiveRoundTrip<StringParams, InputArchive, OutputArchive>(data, both); return;
    case 5: detail::archiveRoundTrip<Variant, InputArchive, OutputArchive>(data, both); return;
    case 6: detail::archiveRoundTrip<Field, InputArchive, OutputArchive>(data, both); return;
    default: {
        StringStream stream(data);
        try {
            msgpack::StringVector texts;
            msgpack::deserialize(texts, stream);
            std::string text;
            while (stream.getPos() < data.size())
                msgpack::deserializeToString(text, stream);
        } catch (Exception const&) {
        }
        return;
    }
    }
}

// The block codecs by the first byte of a block-compressed input.
inline CompressorPtr fuzzCodec(std::uint8_t selector)
{
    switch (selector % 4) {
    case 0: return std::make_unique<Zlib>(Zlib::ZLIB, 65536);
    case 1: return std::make_unique<Lzma>();
    case 2: return std::make_unique<Bzip2>();
    default: return std::make_unique<Zstd>();
    }
}

// Bytes of a block-compressed stream (compression starting at the first byte) read back with the
// codec the first byte chooses: sequentially, then from positions taken from the input, then the
// data decompressed whole by the codec alone.
inline void fuzzBlockCompress(std::string const& bytes)
{
    Selected const input = select(bytes);
    std::string const data(input.data);
    static WorkerThreadPoolPtr const pool = std::make_shared<WorkerThreadPool>(1);
    // Bounds the work of one input; a block holds at most what its header announces.
    constexpr std::size_t readLimit = 1 << 20;
    {
        auto under = std::make_shared<StringStream>(data);
        FileStreamBlockCompress stream;
        stream.open(under);
        stream.setCompressor(fuzzCodec(input.selector));
        stream.setThreadPool(pool);
        stream.setNumberOfBlocks(2);
        stream.setCompressionStart();
        std::string chunk(4096, '\0');
        std::size_t total = 0;
        try {
            while (total < readLimit) {
                std::size_t const n = stream.read(chunk.data(), chunk.size());
                if (n == 0)
                    break;
                total += n;
            }
        } catch (Exception const&) {
        }
        for (std::size_t at = 0; at + 8 <= data.size() && at < 64; at += 8) {
            std::uint64_t position = 0;
            std::memcpy(&position, data.data() + at, 8);
            try {
                stream.setPos(position);
                (void)stream.read(chunk.data(), 64);
            } catch (Exception const&) {
            }
        }
        try {
            (void)stream.size();
            (void)stream.getEndPos();
        } catch (Exception const&) {
        }
    }
    CompressorPtr const codec = fuzzCodec(input.selector);
    std::string out;
    (void)codec->decompress(data, out);
}

} // namespace zt::fuzz
