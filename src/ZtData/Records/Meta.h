#pragma once

// One meta item: a typed value filed under a meta key, tied to its session, with its own id, a
// counter word and a flags word. Owns only the separate buffer of a long Text or Binary value.

#include "ZtCore/Assert.h"
#include "ZtUtils/Values/Variant.h"
#include "ZtUtils/Values/uint128.h"

#include <cstdint>
#include <string>
#include <type_traits>

struct MetaData {
    union TYPE {
        char name[16];
        ztuint128 handle;
    };

    uint64_t id;
    uint64_t count;
    TYPE type;
    uint32_t flags;
    uint64_t sessionId;
    ZtVariant value;

    MetaData() noexcept : id(0), count(0), type{}, flags(0), sessionId(0)
    {
        value.format = ztUndefined;
        value.size = 0;
        value.value.u64 = 0;
    }
    ~MetaData() = default;
};

namespace zt {

class MetaLanguageMap;

// Page bytes of a meta item without its value bytes.
constexpr uint32_t META_MEMORY_NO_PAYLOAD = 56;

class Meta : public MetaData {
public:
    static constexpr uint32_t FLAG_PROTECTED_VALUE = 0x10000;
    static constexpr uint32_t FLAG_PROTECTED_TOKEN = 0x20000;
    static constexpr uint32_t FLAG_TRANSIENT = 0x800000;

    Meta() { reset(); }
    Meta(Meta const& other) { copy(other); }
    Meta(uint64_t id, char const* key, uint64_t sessionId) { init(id, key, sessionId, 0); }
    Meta(uint64_t id, char const* key, uint64_t sessionId, Variant const& value, uint32_t flags)
    {
        init(id, key, sessionId, flags);
        setValue(value);
    }
    Meta(uint64_t id, char const* key, uint64_t sessionId, uint16_t value, uint32_t flags)
    {
        init(id, key, sessionId, flags);
        setValue(value);
    }
    Meta(uint64_t id, TYPE const& key, uint64_t sessionId, Variant const& value, uint32_t flags)
    {
        init(id, key, sessionId, flags);
        setValue(value);
    }
    ~Meta();

    Meta& operator=(Meta const& other)
    {
        copy(other);
        return *this;
    }

    void init(uint64_t id, char const* key, uint64_t sessionId, uint32_t flags);
    void init(uint64_t id, TYPE const& key, uint64_t sessionId, uint32_t flags);
    void reset();
    void copy(Meta const& other);

    uint64_t getId() const { return id; }
    void setId(uint64_t v) { id = v; }
    uint64_t getSession() const { return sessionId; }
    void setSession(uint64_t v) { sessionId = v; }
    void setValues(uint64_t newId, uint64_t newSessionId)
    {
        id = newId;
        sessionId = newSessionId;
    }
    uint32_t getFlags() const { return flags; }
    void setFlags(uint32_t f) { flags = f; }
    uint64_t getCount() const { return count; }
    void setCount(uint64_t c) { count = c; }
    uint16_t getSize() const { return value.size; }
    Variant const& getValue() const { return *reinterpret_cast<Variant const*>(&value); }
    Variant& getVariant() { return *reinterpret_cast<Variant*>(&value); }
    ztuint128 getTypeHandle() const { return type.handle; }
    std::string getType() const;
    void getType(std::string& out) const;
    void setType(char const* name);
    void setType(ztuint128 const& handle) { type.handle = handle; }
    bool isType(char const* name) const;
    bool isType(uint128 const& handle) const { return handle == type.handle; }

    void setValue(Variant const& v) { getVariant() = v; }
    void setValue(uint8_t v) { getVariant().setUInt8(v); }
    void setValue(uint16_t v) { getVariant().setUInt16(v); }
    void setValue(int v) { getVariant().setInt32(v); }
    void setValue(uint32_t v) { getVariant().setUInt32(v); }
    void setValue(uint64_t v) { getVariant().setUInt64(v); }
    void setValue(float v) { getVariant().setFloat32(v); }
    void setValue(double v) { getVariant().setFloat64(v); }
    void setTime(int64_t seconds) { getVariant().setTime(seconds); }

    // A contiguous byte range as Text, or as Binary when `format` is Binary.
    template <class Range>
    void setValue(Range const& range, ZtVariantFormat format)
    {
        ZtAssert(format == ztText || format == ztBinary);
        getVariant().setTextOrBinaryRange(range, format == ztBinary ? ztBinary : ztText);
    }
    template <class Iterator>
    void setValue(Iterator first, Iterator last, ZtVariantFormat format)
    {
        ZtAssert(format == ztText || format == ztBinary);
        getVariant().setTextOrBinaryRange(first, last, format == ztBinary ? ztBinary : ztText);
    }

    uint32_t wipe(std::string const& pattern);

    // Archive forms (MetaArchive.cpp): plain and with length for versions 5 to 8, compressed
    // against a key map and a starting session id for 9 and 10.
    template <class Archive>
    void serialize(Archive& archive, unsigned int version);
    template <class Archive>
    void serializeWithLength(Archive& archive, unsigned int version);
    template <class Archive>
    void serializeCompressed(Archive& archive, unsigned int version, uint64_t startingSessionId,
                             MetaLanguageMap const& keyTable, bool throwOnMissing);
    template <class Archive>
    void serializeCompressed_10_5(Archive& archive, unsigned int version, uint64_t startingSessionId,
                                  MetaLanguageMap const& keyTable, bool throwOnMissing);

private:
    void releaseValue();
};

// Page bytes a meta item takes. A value over 256 bytes also needs the 8-byte address of its
// separate buffer.
inline uint32_t MetaMemorySize(Meta const& meta)
{
    uint32_t size = META_MEMORY_NO_PAYLOAD + meta.getSize();
    if (meta.getSize() > ztVariantMaxSize)
        size += 8;
    return size;
}

// Transient items never reach the meta database.
struct PersistedMetaFilter {
    static bool shouldPersist(Meta const& meta) { return (meta.flags & Meta::FLAG_TRANSIENT) == 0; }
    bool operator()(Meta const& meta) const { return shouldPersist(meta); }
};

} // namespace zt
