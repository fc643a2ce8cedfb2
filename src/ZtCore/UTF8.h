#pragma once

// UTF-8 validation, byte classification, UTF-16LE conversion, a lazily converting narrow/wide
// text holder and the shared UTF-8 locale.

#include <initializer_list>
#include <iterator>
#include <locale>
#include <memory>
#include <string>

namespace zt {

// True when the bytes are a sequence of whole characters by lead-byte ranges: 00-7F; C2-DF + 1;
// E0-EF + 2; F0-F4 + 3 continuation bytes (80-BF). Overlong three/four-byte forms, surrogates and
// F4 forms above U+10FFFF are accepted; a truncated end is not. Never throws.
bool ValidateUTF8(char const* first, char const* last);
bool ValidateUTF8(std::string::const_iterator first, std::string::const_iterator last);
bool ValidateUTF8(std::reverse_iterator<std::reverse_iterator<std::string::iterator>> first,
                  std::reverse_iterator<std::reverse_iterator<std::string::iterator>> last);

// False for continuation bytes 80-BF and for FE, FF.
inline bool isUtf8CodePointBegin(char byte)
{
    auto const b = static_cast<unsigned char>(byte);
    return !(b >= 0x80 && b <= 0xBF) && b != 0xFE && b != 0xFF;
}

// UTF-16LE bytes as UTF-8; invalid input is skipped.
std::string UTF16LEToUTF8(char const* first, char const* last);

// The process's UTF-8 locale ("en_US.UTF-8", else "C.UTF-8") with a UTF-8/UTF-16 wide converter.
// Throws zt::Exception (module "Core", code 1) when the host has neither locale; a later call tries
// again.
std::locale const& GetUTF8Locale();
// The first of the named locales the host has, with the UTF-8/UTF-16 wide converter; the same
// error when it has none of them.
std::locale MakeUTF8Locale(std::initializer_list<char const*> names);

namespace utils {

// '?' for control bytes and bytes from 0x80 up, else the byte.
inline char filterASCIITransform(char byte)
{
    return static_cast<signed char>(byte) < 0x20 ? '?' : byte;
}

} // namespace utils

// A text held as UTF-8 and as wide characters; the form it was not built from is converted on
// first use. Not synchronised.
class String816 {
public:
    String816(std::string narrow) : _narrow(std::move(narrow)), _fromWide(false) {}
    String816(std::wstring wide) : _wide(std::move(wide)), _fromWide(true) {}

    std::string const& string();
    std::wstring const& wstring();

    operator char const*() { return string().c_str(); }
    operator wchar_t const*() { return wstring().c_str(); }

private:
    std::wstring _wide;
    std::string _narrow;
    bool _fromWide;
};

} // namespace zt
