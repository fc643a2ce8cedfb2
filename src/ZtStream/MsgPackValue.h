#pragma once

// The immutable node behind a zt::MsgPack. Getters of another kind give neutral results (0, false,
// shared empty containers, the null value).

#include "ZtStream/MsgPack.h"

#include <cstddef>

namespace zt::msgpack {

class MsgPackValue {
public:
    virtual ~MsgPackValue();

    virtual JsonValue toJsonSpirit() const = 0;
    // The bare text of MsgPack::toValueString.
    virtual std::string toString() const = 0;
    virtual MsgPack::Type type() const = 0;
    // Called only with a node of the same kind.
    virtual bool equals(MsgPackValue const& other) const = 0;
    virtual bool less(MsgPackValue const& other) const = 0;
    virtual std::size_t hash() const = 0;
    // Appends the byte form.
    virtual void serialize(std::string& out) const = 0;
    virtual void serialize(Stream& stream) const = 0;

    virtual float getFloat32() const { return 0; }
    virtual double getFloat64() const { return 0; }
    virtual std::int8_t getInt8() const { return 0; }
    virtual std::int16_t getInt16() const { return 0; }
    virtual std::int32_t getInt32() const { return 0; }
    virtual std::int64_t getInt64() const { return 0; }
    virtual std::uint8_t getUInt8() const { return 0; }
    virtual std::uint16_t getUInt16() const { return 0; }
    virtual std::uint32_t getUInt32() const { return 0; }
    virtual std::uint64_t getUInt64() const { return 0; }
    virtual bool getBool() const { return false; }
    virtual std::string const& getString() const;
    virtual MsgPack::array const& getArray() const;
    virtual MsgPack::array& getArray();
    virtual MsgPack::binary const& getBinary() const;
    virtual MsgPack const& operator[](std::size_t index) const;
    virtual MsgPack::object const& getObject() const;
    virtual MsgPack::object& getObject();
    virtual MsgPack const& operator[](std::string const& name) const;
    virtual MsgPack::extension const& getExtension() const;
};

} // namespace zt::msgpack
