#include "ZtCore/ZtI18n.h"

#include "ZtCore/ProcessUtils.h"
#include "ZtCore/Singleton.h"
#include "ZtCore/TimeUtils.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/format.hpp>
#include <boost/locale/generator.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <sstream>

boost::locale::basic_message<char> i18n(char const* id)
{
    return boost::locale::translate(id);
}

boost::locale::basic_message<char> i18ns(char const* singular, char const* plural, long n)
{
    return boost::locale::translate(singular, plural, zt::detail::pluralCount(n));
}

boost::locale::basic_message<char> i18ns(char const* singular, char const* plural, unsigned long n)
{
    return boost::locale::translate(singular, plural, zt::detail::pluralCount(n));
}

namespace zt {
namespace detail {

struct formatter::FormatterImpl {
    explicit FormatterImpl(std::string const& text) : format(text) {}

    boost::format format;
    std::stringstream temp;
};

formatter::formatter(std::string const& text)
{
    static_assert(sizeof(FormatterImpl) <= sizeof(_storage), "formatter storage too small");
    static_assert(alignof(FormatterImpl) <= 16, "formatter storage under-aligned");
    new (_storage) FormatterImpl(text);
}

formatter::~formatter()
{
    impl().~FormatterImpl();
}

formatter::FormatterImpl& formatter::impl()
{
    return *std::launder(reinterpret_cast<FormatterImpl*>(_storage));
}

formatter::FormatterImpl const& formatter::impl() const
{
    return *std::launder(reinterpret_cast<FormatterImpl const*>(_storage));
}

template <class T>
formatter& formatter::feedAny(T& x)
{
    impl().format % x;
    return *this;
}

formatter& formatter::operator%(short x) { return feedAny(x); }
formatter& formatter::operator%(int x) { return feedAny(x); }
formatter& formatter::operator%(long x) { return feedAny(x); }
formatter& formatter::operator%(unsigned short x) { return feedAny(x); }
formatter& formatter::operator%(unsigned int x) { return feedAny(x); }
formatter& formatter::operator%(unsigned long x) { return feedAny(x); }
formatter& formatter::operator%(char x) { return feedAny(x); }
formatter& formatter::operator%(unsigned char x) { return feedAny(x); }
formatter& formatter::operator%(char const* x) { return feedAny(x); }
formatter& formatter::operator%(char* x) { return feedAny(x); }
formatter& formatter::operator%(std::string const& x) { return feedAny(x); }
formatter& formatter::operator%(std::string_view x) { return feedAny(x); }
formatter& formatter::operator%(float x) { return feedAny(x); }
formatter& formatter::operator%(double x) { return feedAny(x); }

formatter& formatter::operator%(boost::filesystem::path const& x)
{
    // The path's own stream form: double quotes, with '"' and '&' escaped by '&'.
    getTempString() << x;
    return feedTempString();
}

std::ostream& formatter::getTempString()
{
    std::stringstream fresh;
    impl().temp.swap(fresh);
    return impl().temp;
}

formatter& formatter::feedTempString()
{
    std::string text = impl().temp.str();
    return feedAny(text);
}

std::string formatter::str() const
{
    return impl().format.str();
}

std::string translate(char const* id)
{
    return i18n(id).str();
}

void reportBadTranslation(char const* id, std::string const& translation)
{
    // Reported on standard error, not through the process log: formatting may run inside a log
    // sink, which holds the log's lock.
    static std::mutex lock;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> guard(lock);
    if (!reported.insert(id).second)
        return;
    std::fprintf(stderr, "Message catalogue: the translation \"%s\" of \"%s\" does not fit its arguments; using the English text\n",
                 translation.c_str(), id);
}

void formatStringAssert(char const* file, int line)
{
    ZtAssert("false && \"Fix your format string\"", file, line);
}

int pluralCount(long n)
{
    if (n >= INT_MIN && n <= INT_MAX)
        return static_cast<int>(n);
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n % 1000000 + 1000000);
}

int pluralCount(unsigned long n)
{
    if (n <= static_cast<unsigned long>(INT_MAX))
        return static_cast<int>(n);
    return static_cast<int>(n % 1000000 + 1000000);
}

} // namespace detail

std::string readSysconfigLang(std::istream& input)
{
    std::string lang;
    std::string line;
    while (lang.empty() && std::getline(input, line)) {
        if (line.size() <= 5 || line.compare(0, 5, "LANG=") != 0)
            continue;
        lang = line.substr(5);
        if (!lang.empty() && lang.front() == '"')
            lang.erase(0, 1);
        if (!lang.empty() && lang.back() == '"')
            lang.pop_back();
    }
    return lang;
}

void initializeAppTextDomain(std::string const& localeName)
{
    std::string lang = localeName;
    if (lang.empty() && std::getenv("LANG") == nullptr) {
        std::ifstream file("/etc/sysconfig/i18n");
        if (file)
            lang = readSysconfigLang(file);
    }

    std::string directory;
    std::string name;
    getApplicationDir(directory, name);

    std::string const domain = name.substr(0, name.rfind('.'));
    std::string const parent = directory.substr(0, directory.rfind('/') == std::string::npos ? 0 : directory.rfind('/'));
    std::string const path = parent + "/share/locale";

    boost::locale::generator generator;
    generator.add_messages_domain(domain);
    generator.add_messages_path(path);
    std::locale::global(generator.generate(lang));
}

namespace {

// A time past the calendar has no text: the time library would throw its own error or write nonsense.
bool outsideCalendar(boost::posix_time::ptime const& time)
{
    return !time.is_special() && !ptimeToTimet(time);
}

std::string streamTime(std::locale const& locale, auto const& value)
{
    std::ostringstream out;
    out.imbue(locale);
    out << value;
    return out.str();
}

} // namespace

IsoFormatLocaleInit::IsoFormatLocaleInit()
{
    auto* facet = new boost::posix_time::time_facet();
    facet->set_iso_format();
    _locale = std::locale(std::locale::classic(), facet);
}

DefaultTimeLocale::DefaultTimeLocale()
{
    auto* facet = new boost::posix_time::time_facet(boost::posix_time::time_facet::standard_format);
    _locale = std::locale(Singleton<std::locale>::instance(), facet);
}

std::string toIsoString(boost::posix_time::ptime const& time)
{
    if (outsideCalendar(time))
        return {};
    return streamTime(Singleton<IsoFormatLocaleInit>::instance().locale(), time);
}

std::string toSimpleString(boost::posix_time::ptime const& time)
{
    if (time.is_not_a_date_time() || outsideCalendar(time))
        return {};
    return boost::posix_time::to_simple_string(time);
}

std::string toSimpleString(long seconds)
{
    auto const time = tryTimetToPTime(seconds);
    return time ? toSimpleString(*time) : std::string();
}

std::string toSimpleString(boost::posix_time::time_duration const& duration)
{
    if (duration.is_not_a_date_time())
        return {};
    return streamTime(Singleton<std::locale>::instance(), duration);
}

std::string toLocalString(boost::posix_time::ptime const& time)
{
    if (outsideCalendar(time))
        return {};
    std::string text = streamTime(Singleton<DefaultTimeLocale>::instance().locale(), time);
    // These times carry no zone: drop the empty zone field and the space before it.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace zt

std::string fi18n(char const* id)
{
    std::string const text = zt::detail::translate(id);
    if (auto result = zt::detail::tryFormat(text))
        return std::move(*result);
    if (text != id) {
        if (auto result = zt::detail::tryFormat(std::string(id))) {
            zt::detail::reportBadTranslation(id, text);
            return std::move(*result);
        }
    }
    zt::detail::formatStringAssert(__FILE__, __LINE__);
}

namespace {

template <class N>
std::string formatPlural(char const* singular, char const* plural, N n, std::locale const& locale)
{
    auto format = [&](std::string const& text) -> std::optional<std::string> {
        try {
            boost::format f(text, locale);
            f % n;
            return f.str();
        } catch (boost::io::format_error const&) {
            return std::nullopt;
        }
    };
    std::string const text = i18ns(singular, plural, n).str();
    if (auto result = format(text))
        return std::move(*result);
    std::string const english = zt::detail::pluralCount(n) == 1 ? singular : plural;
    if (text != english) {
        if (auto result = format(english)) {
            zt::detail::reportBadTranslation(english.c_str(), text);
            return std::move(*result);
        }
    }
    zt::detail::formatStringAssert(__FILE__, __LINE__);
}

} // namespace

std::string fi18ns(char const* singular, char const* plural, long n, std::locale const& locale)
{
    return formatPlural(singular, plural, n, locale);
}

std::string fi18ns(char const* singular, char const* plural, unsigned long n, std::locale const& locale)
{
    return formatPlural(singular, plural, n, locale);
}

std::string fi18ns(char const* singular, char const* plural, long n)
{
    return formatPlural(singular, plural, n, std::locale());
}

std::string fi18ns(char const* singular, char const* plural, unsigned long n)
{
    return formatPlural(singular, plural, n, std::locale());
}
