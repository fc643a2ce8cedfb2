#include "ZtStream/MsgPackArchive.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/MsgPack.h"
#include "ZtStream/Stream.h"
#include "ZtUtils/Values/Variant.h"

#include <algorithm>

namespace zt {

namespace msgpack::detail {

void writeEndian(void const* bytes, std::size_t size, Stream& stream)
{
    auto const* b = static_cast<unsigned char const*>(bytes);
    if (is_big_endian) {
        stream.write(b, size);
        return;
    }
    for (std::size_t i = size; i-- > 0;) {
        stream.write(b + i, 1);
    }
}

void readEndian(void* bytes, std::size_t size, Stream& stream)
{
    std::size_t const n = stream.read(bytes, size);
    CheckSerializationReadLen(size, n);
    if (!is_big_endian) {
        auto* b = static_cast<unsigned char*>(bytes);
        std::reverse(b, b + size);
    }
}

} // namespace msgpack::detail

std::size_t MsgPackArchive::serializeEndian(void* bytes, std::size_t count)
{
    ZtAssert(_stream != nullptr);
    if (_mode == Write) {
        msgpack::detail::writeEndian(bytes, count, *_stream);
    } else {
        msgpack::detail::readEndian(bytes, count, *_stream);
    }
    return count;
}

namespace {

// Seconds to milliseconds. A time before 1970 stays signed; a product that does not fit is refused
// rather than wrapped.
MsgPack timeMilliseconds(int64 seconds)
{
    if (seconds >= 0) {
        std::uint64_t milliseconds = 0;
        if (!__builtin_mul_overflow(static_cast<std::uint64_t>(seconds), 1000u, &milliseconds)) {
            return MsgPack(milliseconds);
        }
    } else {
        std::int64_t milliseconds = 0;
        if (!__builtin_mul_overflow(seconds, 1000, &milliseconds)) {
            return MsgPack(milliseconds);
        }
    }
    ThrowException(Exception(fi18n("Bad cast"), "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

template <>
MsgPack as<MsgPack>(Variant const& value)
{
    switch (value.format()) {
    case ztUndefined: return MsgPack(nullptr);
    case ztInt8: return MsgPack(value.getInt8());
    // Day and hour share the 8-bit unsigned slot; the numeric casts refuse them, so read it directly.
    case ztUInt8:
    case ztDayOfWeek:
    case ztHourOfDay: return MsgPack(value.getUInt8());
    case ztInt16: return MsgPack(value.getInt16());
    case ztUInt16: return MsgPack(value.getUInt16());
    case ztInt32: return MsgPack(value.getInt32());
    case ztUInt32: return MsgPack(value.getUInt32());
    case ztInt64: return MsgPack(value.getInt64());
    case ztUInt64: return MsgPack(value.getUInt64());
    case ztFloat32: return MsgPack(value.getFloat32());
    case ztFloat64: return MsgPack(value.getFloat64());
    case ztTimeT: return timeMilliseconds(value.getTime());
    case ztUInt128:
    case ztBinary:
    case ztText:
    case ztIPv4:
    case ztIPv6:
    case ztMAC:
    case ztIPv4CIDR:
    case ztRtp: return MsgPack(as<std::string>(value));
    case ztLowerBound:
    case ztUpperBound: ZtAssert(!"range markers have no MessagePack form"); break;
    default: break;
    }
    return MsgPack();
}

} // namespace zt
