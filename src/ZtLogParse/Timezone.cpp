// The date library reads the system's zone files (Debian builds it that way).
#ifndef USE_OS_TZDB
#define USE_OS_TZDB 1
#endif

#include "ZtLogParse/Timezone.h"

#include <date/date.h>
#include <date/tz.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zt::lumivane {

namespace {

char const* const NO_ABBR = "   ";

/// The zone's standard and daylight time of the current year, as the zone files' latest
/// local-time types give them.
TimezoneInfo zoneInfo(date::time_zone const& zone)
{
    using namespace std::chrono;
    TimezoneInfo info{NO_ABBR, NO_ABBR, 0, 0};
    auto const today = date::year_month_day(date::floor<date::days>(system_clock::now()));
    bool haveStd = false;
    bool haveDst = false;
    // Sampling each month finds both kinds of time in either hemisphere.
    for (unsigned month = 1; month <= 12; ++month) {
        date::sys_info const i =
            zone.get_info(date::sys_days(today.year() / date::month(month) / 15));
        if (i.save == minutes(0) && !haveStd) {
            info.stdAbbr = i.abbrev;
            info.stdOffset = int32_t(i.offset.count());
            haveStd = true;
        } else if (i.save != minutes(0) && !haveDst) {
            info.dstAbbr = i.abbrev;
            info.dstOffset = int32_t(i.offset.count());
            haveDst = true;
        }
    }
    return info;
}

std::string firstLine(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

// ---------------------------------------------------------------------------
// One zone

bool Timezone::acceptableName(std::string_view name)
{
    if (name.empty() || name.front() == '/') {
        return false;
    }
    size_t start = 0;
    for (;;) {
        size_t const end = name.find('/', start);
        if (name.substr(start, end == std::string_view::npos ? end : end - start) == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

std::shared_ptr<Timezone> Timezone::allocTimezone(char const* name)
{
    auto zone = std::make_shared<Timezone>(name);
    return zone->valid() ? zone : nullptr;
}

Timezone::Timezone(char const* name)
{
    if (name == nullptr || !acceptableName(name)) {
        return;
    }
    try {
        date::time_zone const* zone = date::locate_zone(name);
        _info = zoneInfo(*zone);
        _zone = zone;
        _name = name;
    } catch (std::exception const&) {
        // Not a zone of the database (or its file does not read): an unusable zone text.
    }
}

std::tm Timezone::getGMT(std::tm local, std::optional<std::string_view> abbr) const
{
    if (_zone == nullptr) {
        return local;
    }
    int isdst = -1;
    if (abbr) {
        isdst = *abbr == _info.dstAbbr ? 1 : *abbr == _info.stdAbbr ? 0 : local.tm_isdst;
    }
    using namespace std::chrono;
    // Out-of-range fields carry over the way mktime normalises them.
    int64_t const months = int64_t(local.tm_year) * 12 + local.tm_mon;
    int64_t const year = 1900 + (months >= 0 ? months / 12 : (months - 11) / 12);
    if (year < -30000 || year > 30000) {
        return local;
    }
    auto const month = unsigned(months - (year - 1900) * 12 + 1);
    date::local_seconds const when =
        date::local_days(date::year(int(year)) / date::month(month) / 1) + days(int64_t(local.tm_mday) - 1) +
        hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
    date::local_info const info = _zone->get_info(when);
    date::sys_info chosen = info.first;
    if (info.result == date::local_info::ambiguous) {
        bool const firstIsDst = info.first.save != minutes(0);
        if (isdst == 0) {
            chosen = firstIsDst ? info.second : info.first;
        } else if (isdst > 0) {
            chosen = firstIsDst ? info.first : info.second;
        }
    }
    // A time inside a gap takes the offset before the gap, so it moves forward, as mktime does.
    date::sys_seconds const utc = date::sys_seconds(when.time_since_epoch()) - chosen.offset;
    time_t const t = time_t(utc.time_since_epoch().count());
    std::tm out{};
    if (gmtime_r(&t, &out) == nullptr) {
        return local;
    }
    return out;
}

// ---------------------------------------------------------------------------
// The catalogue

TimezoneInterface::TimezoneInterface() : TimezoneInterface("/usr/share/zoneinfo") {}

TimezoneInterface::TimezoneInterface(std::string const& zoneDirectory)
{
    try {
        build(zoneDirectory);
    } catch (std::exception const&) {
        // Whatever was catalogued stays; a zone catalogue is a convenience, never a start-up failure.
    }
}

void TimezoneInterface::build(std::string const& zoneDirectory)
{
    namespace fs = std::filesystem;
    fs::path const dir(zoneDirectory);
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
        return;
    }
    std::map<std::string, OffsetZones> working;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        fs::path const relative = it->path().lexically_relative(dir);
        if (it.depth() == 0 && it->is_directory() &&
            (relative == "posix" || relative == "right")) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) {
            continue;
        }
        std::string const extension = it->path().extension().string();
        std::string const name = relative.generic_string();
        if (extension == ".tab" || extension == ".zi" || name == "Factory") {
            continue;
        }
        TimezonePtr const zone = Timezone::allocTimezone(name.c_str());
        if (!zone) {
            continue;
        }
        TimezoneInfo const info = zone->getInfo();
        _allTimezones[name] = info;
        if (!info.stdAbbr.empty() && info.stdAbbr != NO_ABBR) {
            working[info.stdAbbr][info.stdOffset].insert(name);
        }
        if (!info.dstAbbr.empty() && info.dstAbbr != NO_ABBR) {
            working[info.dstAbbr][info.dstOffset].insert(name);
        }
    }
    for (auto const& [abbr, offsets] : working) {
        _abbrOffsets[abbr] = offsets.begin()->first;
        if (offsets.size() > 1) {
            _duplicateAbbrs[abbr] = offsets;
        }
    }
    _version = "?";
    if (fs::is_regular_file(dir / "+VERSION", error)) {
        _version = firstLine(dir / "+VERSION");
        return;
    }
    fs::path const doc = dir.parent_path() / "doc";
    if (fs::is_directory(doc, error)) {
        for (auto const& entry : fs::directory_iterator(doc, error)) {
            std::string const file = entry.path().filename().string();
            if (file.rfind("tzdata-", 0) == 0) {
                _version = file.substr(7);
                break;
            }
        }
    }
}

std::optional<int32_t> TimezoneInterface::abbrOffset(std::string const& abbr) const
{
    if (auto it = _abbrOverrides.find(abbr); it != _abbrOverrides.end()) {
        return it->second;
    }
    if (auto it = _abbrOffsets.find(abbr); it != _abbrOffsets.end()) {
        return it->second;
    }
    return std::nullopt;
}

bool TimezoneInterface::overrideAbbr(std::string const& abbr, std::string const& zoneName)
{
    auto const it = _allTimezones.find(zoneName);
    if (it == _allTimezones.end()) {
        return false;
    }
    if (abbr == it->second.stdAbbr) {
        _abbrOverrides[abbr] = it->second.stdOffset;
    } else if (abbr == it->second.dstAbbr) {
        _abbrOverrides[abbr] = it->second.dstOffset;
    } else {
        return false;
    }
    return true;
}

bool TimezoneInterface::overrideAbbr(std::string const& abbr, int32_t seconds)
{
    _abbrOverrides[abbr] = seconds;
    return true;
}

bool TimezoneInterface::removeOverride(std::string const& abbr)
{
    return _abbrOverrides.erase(abbr) != 0;
}

std::optional<int32_t> TimezoneInterface::hhmm2seconds(std::string_view text)
{
    size_t const signs = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    size_t const digits = text.size() - signs;
    if (digits < 1 || digits > 4) {
        return std::nullopt;
    }
    for (size_t i = signs; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
    }
    int32_t value = 0;
    std::from_chars(text.data() + signs, text.data() + text.size(), value);
    if (signs == 1 && text[0] == '-') {
        value = -value;
    }
    int32_t const hours = digits > 2 ? value / 100 : value;
    int32_t const minutes = digits > 2 ? value % 100 : 0;
    if (std::abs(hours) > 23 || std::abs(minutes) > 59) {
        return std::nullopt;
    }
    return hours * 3600 + minutes * 60;
}

std::string TimezoneInterface::seconds2hhmm(int32_t seconds)
{
    int32_t const totalMinutes = seconds / 60;
    int32_t const hours = totalMinutes / 60;
    int32_t const minutes = std::abs(totalMinutes) % 60;
    char text[16];
    if (hours == 0 && totalMinutes < 0) {
        // Less than an hour west of UTC still needs its sign to read back.
        std::snprintf(text, sizeof text, "-00%02d", int(minutes));
    } else {
        std::snprintf(text, sizeof text, "%02d%02d", int(hours), int(minutes));
    }
    return text;
}

} // namespace zt::lumivane
