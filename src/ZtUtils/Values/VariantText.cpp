// Text forms of typed values.

#include "ZtUtils/Values/IPGrammarTypes.h"
#include "ZtUtils/Values/Variant.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringUtils.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"

#include <fmt/format.h>

#include <cstring>

namespace zt {

namespace {

constexpr char lowerHex[] = "0123456789abcdef";
constexpr char upperHex[] = "0123456789ABCDEF";

// Appends a 16-bit group in hexadecimal without leading zeros.
std::size_t writeGroup(char* out, unsigned group)
{
    char digits[4];
    std::size_t n = 0;
    do {
        digits[n++] = upperHex[group & 0xF];
        group >>= 4;
    } while (group != 0);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

// The Binary text: "hex:" and two lower-case digits per byte, which the parser reads back.
void writeBinaryText(uint8_t const* bytes, std::size_t n, std::string& out)
{
    out.reserve(4 + 2 * n);
    out = "hex:";
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(lowerHex[bytes[i] >> 4]);
        out.push_back(lowerHex[bytes[i] & 0xF]);
    }
}

} // namespace

void Variant::getTimeText(int64 seconds, std::string& out)
{
    // Seconds outside the calendar are no date and give the empty text.
    out = ptimeToSimpleString(seconds);
}

void Variant::getDaysText(ZtVariantDays day, std::string& out)
{
    static char const* const names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    if (day < 0 || day > 6)
        ThrowException(Exception(fi18n("Invalid day-of-week enumeration %1%", static_cast<int>(day)), "Utils", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    out = fi18n(names[static_cast<int>(day)]);
}

char const* Variant::getRelativeTimeBoundaryText(ZtRelativeTimeBoundary boundary)
{
    switch (boundary) {
    case ztEarliest:
        return "earliest";
    case ztLatest:
        return "latest";
    case ztNow:
        return "now";
    default:
        return "undefined";
    }
}

std::string_view Variant::getIPv4Text(uint32 address, char (&buffer)[45])
{
    std::size_t pos = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned octet = (address >> shift) & 0xFF;
        if (octet >= 100)
            buffer[pos++] = static_cast<char>('0' + octet / 100);
        if (octet >= 10)
            buffer[pos++] = static_cast<char>('0' + octet / 10 % 10);
        buffer[pos++] = static_cast<char>('0' + octet % 10);
        if (shift != 0)
            buffer[pos++] = '.';
    }
    return std::string_view(buffer, pos);
}

void Variant::getIPv4Text(uint32 address, std::string& out)
{
    char buffer[45];
    out.assign(getIPv4Text(address, buffer));
}

std::string_view Variant::getIPv6Text(uint128 const& address, char (&buffer)[45])
{
    // The first run of zero groups is compressed, even a single group.
    enum class State { notYet, compressing, done } state = State::notYet;
    std::size_t pos = 0;
    for (int i = 0; i < 8; ++i) {
        uint64_t const word = i < 4 ? address.high64() : address.low64();
        unsigned const group = static_cast<unsigned>((word >> (48 - 16 * (i % 4))) & 0xFFFF);
        if (group == 0 && state == State::notYet) {
            buffer[pos++] = ':';
            buffer[pos++] = ':';
            state = State::compressing;
        } else if (group == 0 && state == State::compressing) {
            continue;
        } else {
            if (pos != 0 && state != State::compressing)
                buffer[pos++] = ':';
            if (state == State::compressing)
                state = State::done;
            pos += writeGroup(buffer + pos, group);
        }
    }
    return std::string_view(buffer, pos);
}

std::string_view Variant::getIPv6Text(ztuint128 const& address, char (&buffer)[45])
{
    return getIPv6Text(uint128(address), buffer);
}

void Variant::getIPv6Text(uint128 const& address, std::string& out)
{
    char buffer[45];
    out.assign(getIPv6Text(address, buffer));
}

void Variant::getIPv6Text(ztuint128 const& address, std::string& out)
{
    getIPv6Text(uint128(address), out);
}

void Variant::getMac48Text(uint64 address, std::string& out)
{
    out.clear();
    for (int shift = 40; shift >= 0; shift -= 8) {
        unsigned const octet = (address >> shift) & 0xFF;
        out.push_back(upperHex[octet >> 4]);
        out.push_back(upperHex[octet & 0xF]);
        if (shift != 0)
            out.push_back(':');
    }
}

void Variant::getValueText(uint16_t format, uint16_t size, ZtValue const& value, std::string& out)
{
    out.clear();
    switch (format) {
    case ztUndefined:
        break;
    case ztInt8:
        out << static_cast<short>(value.i8);
        break;
    case ztUInt8:
    case ztHourOfDay:
        out << static_cast<unsigned short>(value.u8);
        break;
    case ztInt16:
        out << value.i16;
        break;
    case ztUInt16:
        out << value.u16;
        break;
    case ztInt32:
        out << value.i32;
        break;
    case ztUInt32:
        out << value.u32;
        break;
    case ztInt64:
        out << value.i64;
        break;
    case ztUInt64:
        out << value.u64;
        break;
    case ztUInt128:
        out = uint128(value.u128.low, value.u128.high).toString(10);
        break;
    case ztFloat32:
        out << value.f32;
        break;
    case ztFloat64:
        out << value.f64;
        break;
    case ztTimeT:
        getTimeText(value.time, out);
        break;
    case ztDayOfWeek:
        getDaysText(value.day, out);
        break;
    case ztBinary:
        writeBinaryText(value.bytes, size > ztVariantMaxSize ? ztVariantMaxSize : size, out);
        break;
    case ztText:
        out.assign(reinterpret_cast<char const*>(value.bytes), size > ztVariantMaxSize ? ztVariantMaxSize : size);
        break;
    case ztIPv4:
        getIPv4Text(value.u32, out);
        break;
    case ztIPv6:
        getIPv6Text(uint128(value.u128.low, value.u128.high), out);
        break;
    case ztMAC:
        getMac48Text(value.u64 >> 16, out);
        break;
    case ztIPv4CIDR: {
        ztipv4cidr_ record;
        std::memcpy(&record, value.bytes, sizeof(record));
        IPv4Cidr const block(record);
        getIPv4Text(block.begin(), out);
        out.push_back('/');
        out << static_cast<unsigned short>(block.prefix);
        break;
    }
    case ztRtp: {
        ztrtp_ period;
        std::memcpy(&period, value.bytes, sizeof(period));
        out = "rtp(";
        out << getRelativeTimeBoundaryText(period.boundary);
        out.push_back(',');
        out << static_cast<unsigned long>(period.seconds);
        out << "s)";
        break;
    }
    case ztLowerBound:
        out = "l";
        break;
    case ztUpperBound:
        out = "u";
        break;
    default:
        ThrowException(LogicError(fi18n("Invalid variant format %1% in getValueText()", static_cast<unsigned>(format)),
                                  "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

template <>
std::string as<std::string>(Variant const& value)
{
    std::string result;
    if (value.size() > ztVariantMaxSize) {
        // Only Text and Binary grow beyond the inline area; anything else is a damaged value.
        if (value.format() != ztText && value.format() != ztBinary)
            ThrowException(Exception(fmt::format("Invalid type ({}) for non-text and non-binary Variant with size {}",
                                                 Variant::getFormatText(value.format()), value.size()),
                                     "", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        // Binary keeps its hex: form at any length; raw bytes would not read back as the value.
        if (value.format() == ztBinary)
            writeBinaryText(value.cbegin(), value.size(), result);
        else
            result.assign(reinterpret_cast<char const*>(value.cbegin()), value.size());
        return result;
    }
    try {
        Variant::getValueText(value.format(), value.size(), value.getZtValue(), result);
    } catch (LogicError const&) {
        ThrowException(Exception(fi18n("Bad cast"), "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
    }
    return result;
}

} // namespace zt
