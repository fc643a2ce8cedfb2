// Binary archive and MessagePack forms of typed values.

#include "ZtUtils/Values/Variant.h"

#include "ZtCore/Debug.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Archive.h"
#include "ZtStream/MsgPackArchive.h"
#include "ZtStream/MsgPackCodec.h"
#include "ZtStream/Stream.h"

#include <cstring>

namespace zt {

namespace {

// The codes a stored or received value may carry.
bool isStorableFormat(uint16_t format)
{
    return format == ztUndefined || (format >= ztInt8 && format <= ztFloat64) ||
           (format >= ztTimeT && format <= ztHourOfDay) || format == ztBinary || format == ztText ||
           (format >= ztIPv4 && format <= ztIPv4CIDR) || format == ztRtp;
}

// The value bytes of a fixed-size format, as the binary form stores them.
uint16_t storedSize(uint16_t format)
{
    switch (format) {
    case ztUndefined:
        return 0;
    case ztIPv4CIDR:
        return sizeof(ztipv4cidr_);
    case ztRtp:
        return sizeof(ztrtp_);
    default:
        return Variant::getNativeSize(format);
    }
}

[[noreturn]] void throwMalformedRecord(uint16_t format, uint16_t size)
{
    ThrowException(SerializationError(fi18n("Invalid stored Variant with format %1% and size %2%",
                                            static_cast<unsigned>(format), static_cast<unsigned>(size)),
                                      "Serialization", 107),
                   __PRETTY_FUNCTION__, __LINE__);
}

[[noreturn]] void throwMalformedMsgPack(std::string const& detail)
{
    ThrowException(SerializationError(fi18n("Invalid Variant MessagePack form: %1%", detail), "MsgPack", 126),
                   __PRETTY_FUNCTION__, __LINE__);
}

void readKey(Stream& stream, char const* expected)
{
    std::string key;
    msgpack::deserialize(key, stream, false);
    if (key != expected)
        throwMalformedMsgPack("expected key \"" + std::string(expected) + "\", found \"" + key + "\"");
}

// A str or bin body of the announced length.
std::string readBody(Stream& stream, std::size_t length)
{
    if (length > ztVariantExtMaxSize)
        throwMalformedMsgPack("value of " + std::to_string(length) + " bytes");
    std::string bytes;
    if (length != 0 && stream.read(bytes, length) != length)
        throwMalformedMsgPack("value shorter than its header");
    return bytes;
}

// Consumes the nil that stands for a value without a MessagePack item, when one is there.
void skipNil(Stream& stream)
{
    MsgPack::Type type;
    if (msgpack::deserializeType(type, stream, true) && type == MsgPack::Null)
        msgpack::deserialize(nullptr, stream);
}

// The array header of a value written as two items.
void readPairHeader(uint16_t format, Stream& stream)
{
    std::size_t count = 0;
    msgpack::deserializeArrayHeader(count, stream);
    if (count != 2)
        Variant::ThrowSerializationArrayError(format, count);
}

} // namespace

template <class Archive>
void Variant::SerializeZtVariantData(ZtVariant& var, Archive& archive)
{
    if (archive.getMode() == 1) {
        if (var.size != 0)
            archive.serialize(variant::GetReadBuffer(var), var.size);
        return;
    }
    // Reading: size is already set, the record holds no buffer yet.
    if (var.size <= ztVariantMaxSize) {
        if (var.size != 0)
            archive.serialize(var.value.bytes, var.size);
        return;
    }
    variant::FastAllocateExtended(var, var.size);
    archive.serialize(var.value.xdata, var.size);
}

template <class Archive>
void Variant::serialize(Archive& archive, unsigned int)
{
    if (archive.getMode() == 1) {
        ZtAssert(isStorableFormat(VariantData::format));
        uint16_t format = VariantData::format, size = VariantData::size;
        archive & format;
        archive & size;
        SerializeZtVariantData(*this, archive);
        return;
    }
    uint16_t format = 0, size = 0;
    archive & format;
    archive & size;
    bool const variableSize = format == ztText || format == ztBinary;
    if (!isStorableFormat(format) || (variableSize ? false : size != storedSize(format)))
        throwMalformedRecord(format, size);
    // Read into a fresh record so that a short read leaves this value as it was.
    Variant fresh;
    fresh.VariantData::format = format;
    fresh.VariantData::size = size;
    SerializeZtVariantData(static_cast<ZtVariant&>(fresh), archive);
    *this = std::move(fresh);
}

template <class Archive>
void Variant::toMsgPack(Archive& archive, unsigned int version)
{
    Stream& stream = archive.getStreamRef();
    if (archive.getMode() == 1) {
        std::string formatKey("format"), valueKey("value");
        uint16_t format = VariantData::format;
        archive & formatKey;
        archive & format;
        archive & valueKey;
        toMsgPackValue(archive, version);
        return;
    }
    readKey(stream, "format");
    uint16_t format = 0;
    archive & format;
    if (!isStorableFormat(format) && format != ztLowerBound && format != ztUpperBound)
        throwMalformedMsgPack("format " + std::to_string(format));
    readKey(stream, "value");
    Variant fresh;
    fresh.VariantData::format = format;
    fresh.toMsgPackValue(archive, version);
    *this = std::move(fresh);
}

template <class Archive>
void Variant::toMsgPackValue(Archive& archive, unsigned int)
{
    Stream& stream = archive.getStreamRef();
    uint16_t const format = VariantData::format;
    if (archive.getMode() == 1) {
        ZtValue const& v = VariantData::value;
        switch (format) {
        case ztUndefined:
            msgpack::serialize(nullptr, stream);
            break;
        case ztInt8:
            msgpack::serialize(static_cast<int8_t>(v.i8), stream);
            break;
        case ztUInt8:
        case ztDayOfWeek:
        case ztHourOfDay:
            msgpack::serialize(static_cast<uint8_t>(v.u8), stream);
            break;
        case ztInt16:
            msgpack::serialize(static_cast<int16_t>(v.i16), stream);
            break;
        case ztUInt16:
            msgpack::serialize(static_cast<uint16_t>(v.u16), stream);
            break;
        case ztInt32:
            msgpack::serialize(static_cast<int32_t>(v.i32), stream);
            break;
        case ztUInt32:
        case ztIPv4:
            msgpack::serialize(static_cast<uint32_t>(v.u32), stream);
            break;
        case ztInt64:
        case ztTimeT:
            msgpack::serialize(static_cast<int64_t>(v.i64), stream);
            break;
        case ztUInt64:
        case ztMAC:
            msgpack::serialize(static_cast<uint64_t>(v.u64), stream);
            break;
        case ztFloat32:
            msgpack::serialize(static_cast<float>(v.f32), stream);
            break;
        case ztFloat64:
            msgpack::serialize(static_cast<double>(v.f64), stream);
            break;
        case ztUInt128:
        case ztIPv6: {
            uint128 number = getUInt128();
            number.toMsgPack(archive, 0);
            break;
        }
        case ztRtp: {
            ztrtp_ const period = getRTP();
            msgpack::serializeArrayHeader(2, stream);
            msgpack::serialize(static_cast<uint8_t>(period.boundary), stream);
            msgpack::serialize(static_cast<uint64_t>(period.seconds), stream);
            break;
        }
        case ztIPv4CIDR: {
            // The whole block, address then prefix length, like the relative time period.
            ztipv4cidr_ const block = getIPv4Cidr();
            msgpack::serializeArrayHeader(2, stream);
            msgpack::serialize(static_cast<uint32_t>(block.address), stream);
            msgpack::serialize(static_cast<uint8_t>(block.prefix), stream);
            break;
        }
        case ztText:
            msgpack::serializeStringHeader(size(), stream);
            if (size() != 0)
                stream.write(cbegin(), size());
            break;
        case ztBinary:
            msgpack::serializeBinaryHeader(size(), stream);
            if (size() != 0)
                stream.write(cbegin(), size());
            break;
        default:
            // The bound markers have no item of their own; nil keeps the enclosing map whole.
            msgpack::serialize(nullptr, stream);
            break;
        }
        return;
    }

    switch (format) {
    case ztUndefined:
        msgpack::deserialize(nullptr, stream);
        releaseExtended();
        VariantData::size = 0;
        break;
    case ztInt8: {
        int8_t x;
        msgpack::deserialize(x, stream);
        setInt8(x);
        break;
    }
    case ztUInt8: {
        uint8_t x;
        msgpack::deserialize(x, stream);
        setUInt8(x);
        break;
    }
    case ztDayOfWeek: {
        uint8_t x;
        msgpack::deserialize(x, stream);
        setDayOfWeek(static_cast<ZtVariantDays>(x));
        break;
    }
    case ztHourOfDay: {
        uint8_t x;
        msgpack::deserialize(x, stream);
        setHourOfDay(x);
        break;
    }
    case ztInt16: {
        int16_t x;
        msgpack::deserialize(x, stream);
        setInt16(x);
        break;
    }
    case ztUInt16: {
        uint16_t x;
        msgpack::deserialize(x, stream);
        setUInt16(x);
        break;
    }
    case ztInt32: {
        int32_t x;
        msgpack::deserialize(x, stream);
        setInt32(x);
        break;
    }
    case ztUInt32:
    case ztIPv4: {
        uint32_t x;
        msgpack::deserialize(x, stream);
        setUInt32(x);
        break;
    }
    case ztInt64:
    case ztTimeT: {
        int64_t x;
        msgpack::deserialize(x, stream);
        setInt64(x);
        break;
    }
    case ztUInt64: {
        uint64_t x;
        msgpack::deserialize(x, stream);
        setUInt64(x);
        break;
    }
    case ztMAC: {
        uint64_t x;
        msgpack::deserialize(x, stream);
        setUInt64(x);
        break;
    }
    case ztFloat32: {
        float x;
        msgpack::deserialize(x, stream);
        setFloat32(x);
        break;
    }
    case ztFloat64: {
        double x;
        msgpack::deserialize(x, stream);
        setFloat64(x);
        break;
    }
    case ztUInt128:
    case ztIPv6: {
        uint128 number;
        number.toMsgPack(archive, 0);
        setUInt128(number);
        break;
    }
    case ztRtp: {
        readPairHeader(format, stream);
        uint8_t boundary = 0;
        uint64_t seconds = 0;
        msgpack::deserialize(boundary, stream);
        msgpack::deserialize(seconds, stream);
        setRtp(ztrtp_{static_cast<ZtRelativeTimeBoundary>(boundary), seconds});
        break;
    }
    case ztIPv4CIDR: {
        // Only the whole block restores the value; a nil of an older writer is refused.
        readPairHeader(format, stream);
        uint32_t address = 0;
        uint8_t prefix = 0;
        msgpack::deserialize(address, stream);
        msgpack::deserialize(prefix, stream);
        setIPv4Cidr(ztipv4cidr_{address, prefix});
        break;
    }
    case ztText: {
        std::size_t length = 0;
        msgpack::deserializeStringHeader(length, stream);
        setText(readBody(stream, length));
        break;
    }
    case ztBinary: {
        std::size_t length = 0;
        msgpack::deserializeBinaryHeader(length, stream);
        setBinary(readBody(stream, length));
        break;
    }
    default:
        skipNil(stream);
        return;
    }
    // The setters above wrote their own format; the value keeps the one it was read for.
    VariantData::format = format;
}

void Variant::ThrowSerializationArrayError(uint16_t format, unsigned long size)
{
    ThrowException(SerializationError(fi18n("Invalid Variant array size %1% for format %2%", size,
                                            static_cast<unsigned>(format)),
                                      "MsgPack", 126),
                   __PRETTY_FUNCTION__, __LINE__);
}

template void Variant::serialize(Archive&, unsigned int);
template void Variant::serialize(InputArchive&, unsigned int);
template void Variant::serialize(OutputArchive&, unsigned int);
template void Variant::SerializeZtVariantData(ZtVariant&, Archive&);
template void Variant::SerializeZtVariantData(ZtVariant&, InputArchive&);
template void Variant::SerializeZtVariantData(ZtVariant&, OutputArchive&);
template void Variant::toMsgPack(MsgPackOutputArchive&, unsigned int);
template void Variant::toMsgPack(MsgPackInputArchive&, unsigned int);
template void Variant::toMsgPackValue(MsgPackOutputArchive&, unsigned int);
template void Variant::toMsgPackValue(MsgPackInputArchive&, unsigned int);

} // namespace zt
