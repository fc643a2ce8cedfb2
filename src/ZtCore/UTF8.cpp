#include "ZtCore/UTF8.h"

#include "ZtCore/Exception.h"
#include "ZtCore/UTF8Validator.h"
#include "ZtCore/ZtI18n.h"

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <boost/thread/once.hpp>

#include <array>
#include <codecvt>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace zt {

namespace utils {

void handleInputByte(UTF8Validator& validator, unsigned char byte)
{
    if (byte <= 0x7F)
        validator.process_event(EventSingleByte());
    else if (byte <= 0xBF)
        validator.process_event(EventNextByte());
    else if (byte <= 0xC1)
        validator.process_event(EventOverLong());
    else if (byte <= 0xDF)
        validator.process_event(EventTwoByteSequence());
    else if (byte <= 0xEF)
        validator.process_event(EventThreeByteSequence());
    else if (byte <= 0xF4)
        validator.process_event(EventFourByteSequence());
    else
        validator.process_event(EventRestricted());
}

} // namespace utils

namespace {

// Length of the character a byte begins: 1 for 00-7F, 2 for C2-DF, 3 for E0-EF, 4 for F0-F4; 0 for
// continuation bytes and the leads the machine refuses (C0, C1, F5-FF).
constexpr auto leadLengths = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = b <= 0x7F ? 1 : b <= 0xC1 ? 0 : b <= 0xDF ? 2 : b <= 0xEF ? 3 : b <= 0xF4 ? 4 : 0;
    return table;
}();

constexpr std::uint64_t highBits = 0x8080808080808080ULL;

} // namespace

// The language of utils::UTF8Validator (lead-byte ranges only), without a state object per byte:
// ASCII is skipped eight bytes at a time, every other character is checked by its lead's length.
bool ValidateUTF8(char const* first, char const* last)
{
    auto const* p = reinterpret_cast<unsigned char const*>(first);
    auto const* const end = reinterpret_cast<unsigned char const*>(last);
    while (p != end) {
        while (end - p >= 16) {
            std::uint64_t a, b;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + 8, 8);
            if ((a | b) & highBits)
                break;
            p += 16;
        }
        if (p == end)
            break;
        unsigned const n = leadLengths[*p];
        if (n == 1) {
            ++p;
            continue;
        }
        if (n == 0 || static_cast<std::size_t>(end - p) < n)
            return false;
        for (unsigned i = 1; i < n; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += n;
    }
    return true;
}

bool ValidateUTF8(std::string::const_iterator first, std::string::const_iterator last)
{
    return ValidateUTF8(std::to_address(first), std::to_address(last));
}

bool ValidateUTF8(std::reverse_iterator<std::reverse_iterator<std::string::iterator>> first,
                  std::reverse_iterator<std::reverse_iterator<std::string::iterator>> last)
{
    return ValidateUTF8(std::to_address(first.base().base()), std::to_address(last.base().base()));
}

std::string UTF16LEToUTF8(char const* first, char const* last)
{
    return boost::locale::conv::to_utf<char>(first, last, "UTF-16LE", boost::locale::conv::skip);
}

std::locale MakeUTF8Locale(std::initializer_list<char const*> names)
{
    std::string tried;
    for (char const* name : names) {
        try {
            return std::locale(std::locale(name), new std::codecvt_utf8_utf16<wchar_t, 0x10FFFF, std::little_endian>());
        } catch (std::runtime_error const&) {
            tried += (tried.empty() ? "" : ", ") + std::string(name);
        }
    }
    // Without one, words and wide text would silently lose every letter outside ASCII.
    ThrowException(Exception(fi18n("No UTF-8 locale is installed (tried %1%)", tried), "Core", 1), __PRETTY_FUNCTION__,
                   __LINE__);
}

namespace {

std::locale* utf8Locale = nullptr;

void buildUTF8Locale()
{
    utf8Locale = new std::locale(MakeUTF8Locale({"en_US.UTF-8", "C.UTF-8"}));
}

} // namespace

std::locale const& GetUTF8Locale()
{
    static boost::once_flag once = BOOST_ONCE_INIT;
    boost::call_once(once, buildUTF8Locale);
    return *utf8Locale;
}

std::string const& String816::string()
{
    if (_fromWide && _narrow.empty() && !_wide.empty())
        _narrow = boost::locale::conv::utf_to_utf<char>(_wide, boost::locale::conv::skip);
    return _narrow;
}

std::wstring const& String816::wstring()
{
    if (!_fromWide && _wide.empty() && !_narrow.empty())
        _wide = boost::locale::conv::utf_to_utf<wchar_t>(_narrow, boost::locale::conv::skip);
    return _wide;
}

} // namespace zt
