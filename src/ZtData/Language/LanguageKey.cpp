#include "ZtData/Language/LanguageKey.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <boost/container_hash/hash.hpp>

#include <array>
#include <ostream>

namespace zt {

namespace {

constexpr std::array<unsigned char, 256> makeNameChars()
{
    std::array<unsigned char, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = 3;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = 3;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = 2;
    t['.'] = 2;
    t['_'] = 2;
    return t;
}

constexpr auto kNameChars = makeNameChars();

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

unsigned char const LanguageKey::NAME_CHARS[256] = {
#define ZT_ROW_(i) kNameChars[i], kNameChars[i + 1], kNameChars[i + 2], kNameChars[i + 3], kNameChars[i + 4], \
                   kNameChars[i + 5], kNameChars[i + 6], kNameChars[i + 7]
    ZT_ROW_(0),   ZT_ROW_(8),   ZT_ROW_(16),  ZT_ROW_(24),  ZT_ROW_(32),  ZT_ROW_(40),  ZT_ROW_(48),  ZT_ROW_(56),
    ZT_ROW_(64),  ZT_ROW_(72),  ZT_ROW_(80),  ZT_ROW_(88),  ZT_ROW_(96),  ZT_ROW_(104), ZT_ROW_(112), ZT_ROW_(120),
    ZT_ROW_(128), ZT_ROW_(136), ZT_ROW_(144), ZT_ROW_(152), ZT_ROW_(160), ZT_ROW_(168), ZT_ROW_(176), ZT_ROW_(184),
    ZT_ROW_(192), ZT_ROW_(200), ZT_ROW_(208), ZT_ROW_(216), ZT_ROW_(224), ZT_ROW_(232), ZT_ROW_(240), ZT_ROW_(248),
#undef ZT_ROW_
};

LanguageKey::LanguageKey(char const* name) : _lo(0), _hi(0)
{
    setName(name);
}

LanguageKey::LanguageKey(uint64_t hi, uint64_t lo) : _lo(lo), _hi(hi)
{
    validate();
}

LanguageKey::LanguageKey(ztuint128 handle) : _lo(handle.low), _hi(handle.high)
{
    validate();
}

void LanguageKey::setName(char const* name)
{
    ZtAssert(name != nullptr);
    std::size_t const len = std::strlen(name);
    if (len > MAX_LENGTH)
        ThrowException(LogicError(fi18n("The language key '%1%' exceeds the maximum size of %2%", name,
                                        static_cast<unsigned>(MAX_LENGTH)),
                                  "Index", 119),
                       __PRETTY_FUNCTION__, __LINE__);
    _lo = 0;
    _hi = 0;
    std::memcpy(bytes(), name, len);
    validate();
}

void LanguageKey::validate() const
{
    if (!validateName(getNameView()))
        ThrowException(LogicError(fi18n("Invalid language key name '%1%', must start with an alpha, then follow with "
                                        "alphanumeric OR . OR _",
                                        getName()),
                                  "Language", 122),
                       __PRETTY_FUNCTION__, __LINE__);
}

bool LanguageKey::validateName(std::string_view name) noexcept
{
    if (name.empty() || name.size() > MAX_LENGTH)
        return false;
    if (!(NAME_CHARS[static_cast<unsigned char>(name[0])] & 1))
        return false;
    for (std::size_t i = 1; i < name.size(); ++i)
        if (!(NAME_CHARS[static_cast<unsigned char>(name[i])] & 2))
            return false;
    return true;
}

bool LanguageKey::equalsIgnoreCase(LanguageKey const& other) const noexcept
{
    std::string_view a = getNameView();
    std::string_view b = other.getNameView();
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::size_t hash_value(LanguageKey const& key) noexcept
{
    std::size_t seed = 0;
    boost::hash_combine(seed, key.getHandleLo());
    boost::hash_combine(seed, key.getHandleHi());
    return seed;
}

std::ostream& operator<<(std::ostream& os, LanguageKey const& key)
{
    return os << key.getNameView();
}

} // namespace zt
