#pragma once

// zt::Field: one named, typed value of a result with its group, two ids, a count and flags. It adds
// operations to the plain record ZtField and owns the value's extended buffer.

#include "ZtUtils/Values/Variant.h"
#include "ZtUtils/Values/ZtVariant.h"
#include "ZtUtils/Values/uint128.h"

#include <cstdint>
#include <string>
#include <string_view>

// The plain field record; type is the key name packed into 16 bytes, first character first.
struct ZtField
{
    uint64_t group;
    ztuint128 type;
    ZtVariant value;
    uint64_t id1;
    uint64_t id2;
    uint64_t count;
    uint32_t flags;
};

namespace zt {

class Field : public ZtField
{
public:
    // Set in flags when the text value was repaired to valid UTF-8.
    static constexpr uint32_t utf8Repaired = 0x8000;

    Field();
    Field(uint64_t group, ztuint128 type, Variant const& value, uint64_t id1, uint64_t id2, uint64_t count,
          uint32_t flags);
    Field(uint64_t group, std::string_view type, Variant const& value, uint64_t id1, uint64_t id2, uint64_t count,
          uint32_t flags);
    Field(Field const& other);
    Field(Field&& other) noexcept;
    Field& operator=(Field const& other);
    Field& operator=(Field&& other) noexcept;
    ~Field();

    uint64_t getGroup() const { return group; }
    uint64_t getId1() const { return id1; }
    uint64_t getId2() const { return id2; }
    uint64_t getCount() const { return count; }
    uint32_t getFlags() const { return flags; }
    Variant const& getValue() const { return Variant::downcast(ZtField::value); }
    ztuint128 getIntType() const { return type; }
    std::string getType() const;
    void getType(std::string& name) const;

    void setGroup(uint64_t value) { group = value; }
    void setId1(uint64_t value) { id1 = value; }
    void setId2(uint64_t value) { id2 = value; }
    void setCount(uint64_t value) { count = value; }
    void setFlags(uint32_t value) { flags = value; }
    void setType(ztuint128 const& packed) { type = packed; }
    // Packs at most the first 16 characters.
    void setType(std::string_view name);
    void setValue(Variant const& value);
    // Text is stored as it is, Undefined guesses, other formats parse (a bad text throws the parse error).
    void setValue(char const* text, uint16_t size, ZtVariantFormat format);
    void setValue(uint64_t number, ZtVariantFormat format);

    // Checks that min <= id1 <= id2 <= max; throws zt::LogicError otherwise.
    void validate(uint64_t min, uint64_t max) const;

    // Binary archive form: group, name bytes, value, id1, id2, count, flags.
    template <class Archive>
    void serialize(Archive& archive, unsigned int version);
    // MessagePack form: a map of the eight entries group, type, id1, id2, count, flags, format, value.
    template <class Archive>
    void toMsgPack(Archive& archive, unsigned int version);
    [[noreturn]] static void ThrowSerializationError(unsigned long count);

private:
    Variant& mutableValue() { return Variant::downcast(ZtField::value); }
};

// Equal names and equal values; group, ids, count and flags are not compared.
bool operator==(Field const& a, Field const& b);
inline bool operator!=(Field const& a, Field const& b)
{
    return !(a == b);
}
// By the packed name as a 128-bit number, then by value.
bool operator<(Field const& a, Field const& b);

// Repairs a Text value that is not valid UTF-8 and marks it in the flags.
void MakeUTF8Safe(Field& field);

} // namespace zt
