#pragma once

// A meta key name packed into 16 bytes, handled as one 128-bit number: comparing, hashing and
// ordering keys is integer work. Names: 1 to 16 characters, a letter first, then letters,
// digits, '.' or '_'.

#include "ZtUtils/Values/uint128.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace zt {

class LanguageKey {
public:
    static constexpr std::size_t MAX_LENGTH = 16;
    // Bit 1: may start a name; bit 2: may follow.
    static unsigned char const NAME_CHARS[256];

    struct NoValidateTag {};

    LanguageKey() noexcept : _lo(0), _hi(0) {}
    LanguageKey(char const* name);
    LanguageKey(std::string const& name) : LanguageKey(name.c_str()) {}
    LanguageKey(uint64_t hi, uint64_t lo);
    LanguageKey(ztuint128 handle);
    LanguageKey(ztuint128 const& handle, NoValidateTag) noexcept : _lo(handle.low), _hi(handle.high) {}
    LanguageKey(LanguageKey const&) noexcept = default;
    LanguageKey& operator=(LanguageKey const&) noexcept = default;

    void setName(char const* name);

    std::string getName() const { return std::string(getNameView()); }
    void getName(std::string& out) const
    {
        out.clear();
        out.append(getNameView());
    }
    std::string_view getNameView() const noexcept { return std::string_view(bytes(), nameLength()); }
    std::size_t nameLength() const noexcept { return ::strnlen(bytes(), MAX_LENGTH); }

    static bool validateName(std::string_view name) noexcept;

    ztuint128 getHandle() const noexcept { return ztuint128{_lo, _hi}; }
    uint64_t getHandleLo() const noexcept { return _lo; }
    uint64_t getHandleHi() const noexcept { return _hi; }

    bool operator==(LanguageKey const& o) const noexcept { return _lo == o._lo && _hi == o._hi; }
    bool operator!=(LanguageKey const& o) const noexcept { return !(*this == o); }
    bool operator<(LanguageKey const& o) const noexcept { return _hi < o._hi || (_hi == o._hi && _lo < o._lo); }

    bool equalsIgnoreCase(LanguageKey const& other) const noexcept;

private:
    char const* bytes() const noexcept { return reinterpret_cast<char const*>(&_lo); }
    char* bytes() noexcept { return reinterpret_cast<char*>(&_lo); }
    void validate() const;

    // Bytes 0-7 then 8-15, both little-endian words: character 1 is the low byte of _lo.
    uint64_t _lo;
    uint64_t _hi;
};

static_assert(sizeof(LanguageKey) == 16);

std::size_t hash_value(LanguageKey const& key) noexcept;
std::ostream& operator<<(std::ostream& os, LanguageKey const& key);

} // namespace zt

template <>
struct std::hash<zt::LanguageKey> {
    std::size_t operator()(zt::LanguageKey const& key) const noexcept { return zt::hash_value(key); }
};
