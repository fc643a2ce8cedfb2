#pragma once

// Translated English messages with "%1%"-style placeholders, and the time texts built on the
// process locale. Messages are looked up in the gettext catalogue installed at start-up.

#include "ZtCore/Assert.h"

#include <boost/locale/message.hpp>

#include <cstddef>
#include <iosfwd>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace boost {
namespace filesystem {
class path;
}
namespace posix_time {
class ptime;
class time_duration;
} // namespace posix_time
} // namespace boost

// Translation only; the lookup happens when the message is converted to text.
boost::locale::basic_message<char> i18n(char const* id);
// Plural-aware translation; the count is reduced to the plural count kept by the catalogue.
boost::locale::basic_message<char> i18ns(char const* singular, char const* plural, long n);
boost::locale::basic_message<char> i18ns(char const* singular, char const* plural, unsigned long n);

namespace zt {
namespace detail {

// One formatting job over an already translated text. Its implementation sits in place, so a
// formatter allocates nothing for itself. Argument errors throw; fi18n turns them into its check.
class formatter {
public:
    explicit formatter(std::string const& text);
    ~formatter();
    formatter(formatter const&) = delete;
    formatter& operator=(formatter const&) = delete;

    formatter& operator%(short x);
    formatter& operator%(int x);
    formatter& operator%(long x);
    formatter& operator%(unsigned short x);
    formatter& operator%(unsigned int x);
    formatter& operator%(unsigned long x);
    formatter& operator%(char x);
    formatter& operator%(unsigned char x);
    formatter& operator%(char const* x);
    formatter& operator%(char* x);
    formatter& operator%(std::string const& x);
    formatter& operator%(std::string_view x);
    formatter& operator%(boost::filesystem::path const& x);
    formatter& operator%(float x);
    formatter& operator%(double x);

    // Any other type: rendered with its stream output operator.
    template <class T>
    formatter& operator%(T const& x)
    {
        getTempString() << x;
        return feedTempString();
    }

    std::ostream& getTempString();
    formatter& feedTempString();

    std::string str() const;

private:
    struct FormatterImpl;
    FormatterImpl& impl();
    FormatterImpl const& impl() const;

    template <class T>
    formatter& feedAny(T& x);

    alignas(16) unsigned char _storage[640];
};

// The catalogue's text for an identifier (the identifier itself when there is none).
std::string translate(char const* id);

// Reports, once per identifier, a translation that does not fit its arguments.
void reportBadTranslation(char const* id, std::string const& translation);

// The check raised when an English message does not fit its arguments.
[[noreturn]] void formatStringAssert(char const* file, int line);

template <class... Args>
std::optional<std::string> tryFormat(std::string const& text, Args const&... args)
{
    try {
        formatter f(text);
        ((f % args), ...);
        return f.str();
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

// The count that chooses a plural form: within int it is n; below, INT_MIN; above, the last six
// decimal digits plus 10^6 (plural rules depend only on those).
int pluralCount(long n);
int pluralCount(unsigned long n);

} // namespace detail

// Selects the language (LANG, else /etc/sysconfig/i18n), attaches the program's catalogue from
// <program dir>/../share/locale and installs the result as the global locale. Call once at start-up.
void initializeAppTextDomain(std::string const& localeName);

// The LANG value of an /etc/sysconfig/i18n style text: the first "LANG=" line with a value, one
// leading and one trailing double quote removed; empty when none.
std::string readSysconfigLang(std::istream& input);

// Time texts; a time outside the calendar (years 1400 to 9999) gives an empty text.
std::string toIsoString(boost::posix_time::ptime const& time);
std::string toSimpleString(boost::posix_time::ptime const& time);
std::string toSimpleString(long seconds);
std::string toSimpleString(boost::posix_time::time_duration const& duration);
std::string toLocalString(boost::posix_time::ptime const& time);

// The classic locale with an ISO time facet.
class IsoFormatLocaleInit {
public:
    IsoFormatLocaleInit();
    std::locale const& locale() const { return _locale; }

private:
    std::locale _locale;
};

// The global locale at first use with the standard "%x %X %z" time facet.
class DefaultTimeLocale {
public:
    DefaultTimeLocale();
    std::locale const& locale() const { return _locale; }

private:
    std::locale _locale;
};

} // namespace zt

// The translated text passed once through the formatter, so "%%" becomes "%".
std::string fi18n(char const* id);

// The translated text with the arguments filled in, in order. A catalogue translation that does not
// fit the arguments falls back to the English text (reported once); an English text that does not
// fit is a programming error and fails the format-string check.
template <class Arg, class... Args>
std::string fi18n(char const* id, Arg const& arg, Args const&... args)
{
    std::string const text = zt::detail::translate(id);
    if (auto result = zt::detail::tryFormat(text, arg, args...))
        return std::move(*result);
    if (text != id) {
        if (auto result = zt::detail::tryFormat(std::string(id), arg, args...)) {
            zt::detail::reportBadTranslation(id, text);
            return std::move(*result);
        }
    }
    zt::detail::formatStringAssert(__FILE__, __LINE__);
}

// Plural-aware translation, formatted with n as "%1%".
std::string fi18ns(char const* singular, char const* plural, long n, std::locale const& locale);
std::string fi18ns(char const* singular, char const* plural, unsigned long n, std::locale const& locale);
std::string fi18ns(char const* singular, char const* plural, long n);
std::string fi18ns(char const* singular, char const* plural, unsigned long n);

// Other integer counts take the long form of their signedness.
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, long> &&
                                        !std::is_same_v<T, unsigned long> && !std::is_same_v<T, bool>,
                                    int> = 0>
std::string fi18ns(char const* singular, char const* plural, T n)
{
    if constexpr (std::is_signed_v<T>)
        return fi18ns(singular, plural, static_cast<long>(n));
    else
        return fi18ns(singular, plural, static_cast<unsigned long>(n));
}
