#include "ZtUtils/Values/Field.h"

#include "ZtCore/Exception.h"
#include "ZtCore/UTF8.h"
#include "ZtCore/UTF8Safe.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Archive.h"
#include "ZtStream/MsgPackArchive.h"
#include "ZtStream/MsgPackCodec.h"

#include <boost/range/iterator_range.hpp>

#include <cstring>

namespace zt {

namespace {

// An empty value record: Undefined, size 0, all bytes zero.
void clearValue(ZtVariant& value)
{
    value.format = ztUndefined;
    value.size = 0;
    std::memset(value.value.bytes, 0, sizeof(value.value.bytes));
}

ztuint128 packName(std::string_view name)
{
    unsigned char bytes[16] = {};
    std::memcpy(bytes, name.data(), name.size() < 16 ? name.size() : 16);
    ztuint128 packed;
    std::memcpy(&packed.low, bytes, 8);
    std::memcpy(&packed.high, bytes + 8, 8);
    return packed;
}

} // namespace

Field::Field()
{
    group = 0;
    type = ztuint128{0, 0};
    clearValue(ZtField::value);
    id1 = id2 = count = 0;
    flags = 0;
}

Field::Field(uint64_t group_, ztuint128 type_, Variant const& value_, uint64_t id1_, uint64_t id2_, uint64_t count_,
             uint32_t flags_)
    : Field()
{
    group = group_;
    type = type_;
    mutableValue() = value_;
    id1 = id1_;
    id2 = id2_;
    count = count_;
    flags = flags_;
}

Field::Field(uint64_t group_, std::string_view type_, Variant const& value_, uint64_t id1_, uint64_t id2_,
             uint64_t count_, uint32_t flags_)
    : Field(group_, packName(type_), value_, id1_, id2_, count_, flags_)
{
}

Field::Field(Field const& other) : Field()
{
    *this = other;
}

Field::Field(Field&& other) noexcept : Field()
{
    *this = std::move(other);
}

Field& Field::operator=(Field const& other)
{
    if (this != &other) {
        group = other.group;
        type = other.type;
        mutableValue() = other.getValue();
        id1 = other.id1;
        id2 = other.id2;
        count = other.count;
        flags = other.flags;
    }
    return *this;
}

Field& Field::operator=(Field&& other) noexcept
{
    if (this != &other) {
        group = other.group;
        type = other.type;
        mutableValue() = std::move(other.mutableValue());
        id1 = other.id1;
        id2 = other.id2;
        count = other.count;
        flags = other.flags;
    }
    return *this;
}

Field::~Field()
{
    if (ZtField::value.size > ztVariantMaxSize)
        variant::DeallocateExtended(ZtField::value);
}

std::string Field::getType() const
{
    std::string name;
    getType(name);
    return name;
}

void Field::getType(std::string& name) const
{
    name.clear();
    unsigned char bytes[16];
    std::memcpy(bytes, &type.low, 8);
    std::memcpy(bytes + 8, &type.high, 8);
    for (unsigned char c : bytes) {
        if (c == 0)
            break;
        name.push_back(static_cast<char>(c));
    }
}

void Field::setType(std::string_view name)
{
    type = packName(name);
}

void Field::setValue(Variant const& value_)
{
    mutableValue() = value_;
}

void Field::setValue(char const* text, uint16_t size, ZtVariantFormat format)
{
    // Parse into a separate value so that a text that does not parse leaves the field as it was.
    Variant parsed;
    parsed.fillVariant(text, size, format);
    mutableValue() = std::move(parsed);
}

void Field::setValue(uint64_t number, ZtVariantFormat format)
{
    mutableValue() = Variant(number, format);
}

void Field::validate(uint64_t min, uint64_t max) const
{
    if (min <= id1 && id1 <= max && min <= id2 && id2 <= max && id1 <= id2)
        return;
    std::string message = "Field ";
    message += as<std::string>(getValue());
    message += " has an invalid session range: [" + std::to_string(id1) + "-" + std::to_string(id2) +
               "] is not within [" + std::to_string(min) + "-" + std::to_string(max) + "]";
    ThrowException(LogicError(message, "", 0), __PRETTY_FUNCTION__, __LINE__);
}

template <class Archive>
void Field::serialize(Archive& archive, unsigned int version)
{
    unsigned char name[16];
    if (archive.getMode() == 1) {
        std::memcpy(name, &type.low, 8);
        std::memcpy(name + 8, &type.high, 8);
        archive & group;
        archive.serialize(name, sizeof(name));
        mutableValue().serialize(archive, version);
        archive & id1;
        archive & id2;
        archive & count;
        archive & flags;
        return;
    }
    Field read;
    archive & read.group;
    archive.serialize(name, sizeof(name));
    std::memcpy(&read.type.low, name, 8);
    std::memcpy(&read.type.high, name + 8, 8);
    read.mutableValue().serialize(archive, version);
    archive & read.id1;
    archive & read.id2;
    archive & read.count;
    archive & read.flags;
    *this = std::move(read);
}

template <class Archive>
void Field::toMsgPack(Archive& archive, unsigned int version)
{
    Stream& stream = archive.getStreamRef();
    if (archive.getMode() == 1) {
        msgpack::serializeObjectHeader(8, stream);
        std::string name = getType();
        std::string keys[] = {"group", "type", "id1", "id2", "count", "flags"};
        archive & keys[0] & group;
        archive & keys[1] & name;
        archive & keys[2] & id1;
        archive & keys[3] & id2;
        archive & keys[4] & count;
        archive & keys[5] & flags;
        // The value writes its own two entries, "format" and "value".
        mutableValue().toMsgPack(archive, version);
        return;
    }
    std::size_t entries = 0;
    msgpack::deserializeObjectHeader(entries, stream);
    if (entries != 8)
        ThrowSerializationError(entries);
    // Filled apart, so that a malformed map leaves this field as it was.
    Field read;
    for (std::size_t i = 0; i < entries; ++i) {
        std::string key;
        msgpack::deserialize(key, stream, false);
        if (key == "group") {
            archive & read.group;
        } else if (key == "type") {
            std::string name;
            msgpack::deserialize(name, stream, false);
            read.setType(name);
        } else if (key == "id1") {
            archive & read.id1;
        } else if (key == "id2") {
            archive & read.id2;
        } else if (key == "count") {
            archive & read.count;
        } else if (key == "flags") {
            archive & read.flags;
        } else if (key == "format") {
            uint16_t format = 0;
            archive & format;
            read.mutableValue().reset();
            read.mutableValue().setFormat(format);
        } else if (key == "value") {
            read.mutableValue().toMsgPackValue(archive, version);
        } else {
            ThrowException(SerializationError(fi18n("Unknown Field entry %1%", key), "MsgPack", 126),
                           __PRETTY_FUNCTION__, __LINE__);
        }
    }
    *this = std::move(read);
}

void Field::ThrowSerializationError(unsigned long count)
{
    ThrowException(SerializationError(fi18n("Invalid Field object size %1%, expected 8", count), "MsgPack", 126),
                   __PRETTY_FUNCTION__, __LINE__);
}

template void Field::serialize(Archive&, unsigned int);
template void Field::serialize(InputArchive&, unsigned int);
template void Field::serialize(OutputArchive&, unsigned int);
template void Field::toMsgPack(MsgPackOutputArchive&, unsigned int);
template void Field::toMsgPack(MsgPackInputArchive&, unsigned int);

bool operator==(Field const& a, Field const& b)
{
    return a.getIntType() == b.getIntType() && a.getValue() == b.getValue();
}

bool operator<(Field const& a, Field const& b)
{
    ztuint128 const x = a.getIntType(), y = b.getIntType();
    if (x < y)
        return true;
    if (y < x)
        return false;
    return a.getValue() < b.getValue();
}

void MakeUTF8Safe(Field& field)
{
    Variant const& value = field.getValue();
    if (value.format() != ztText)
        return;
    char const* first = reinterpret_cast<char const*>(value.cbegin());
    char const* last = first + value.size();
    if (ValidateUTF8(first, last))
        return;
    std::string repaired;
    repaired.reserve(value.size());
    MakeUTF8Safe(first, last, repaired, 65535);
    Variant text;
    text.setText(repaired);
    field.setValue(text);
    field.setFlags(field.getFlags() | Field::utf8Repaired);
}

} // namespace zt
