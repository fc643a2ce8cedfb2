#include "ZtCore/UTF8.h"

#include "ZtCore/UTF8Validator.h"

#include <boost/locale/encoding.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <boost/thread/once.hpp>

#include <codecvt>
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

bool ValidateUTF8(char const* first, char const* last)
{
    utils::UTF8Validator validator;
    validator.initiate();
    for (; first != last; ++first)
        utils::handleInputByte(validator, static_cast<unsigned char>(*first));
    validator.finish();
    return validator.valid();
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

namespace {

std::locale* utf8Locale = nullptr;

void buildUTF8Locale()
{
    std::locale base;
    try {
        base = std::locale("en_US.UTF-8");
    } catch (std::runtime_error const&) {
        base = std::locale("C.UTF-8");
    }
    utf8Locale = new std::locale(base, new std::codecvt_utf8_utf16<wchar_t, 0x10FFFF, std::little_endian>());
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
