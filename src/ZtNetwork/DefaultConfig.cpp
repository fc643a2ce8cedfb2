#include "ZtNetwork/DefaultConfig.h"

#include "ZtCore/FileLocations.h"
#include "ZtCore/I18n.h"
#include "ZtCore/Log.h"

#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zt {

namespace {

constexpr char const* DEFAULTS_LOG = "Engine";
constexpr char const* DEFAULTS_SCHEDULER_PREFIX = "/sys/config/scheduler ";
constexpr std::size_t DEFAULTS_SCHEDULER_PREFIX_LENGTH = 22;

// The path in the quoted form a file-system path streams as.
std::string defaultsQuotedPath(File const& file)
{
    std::ostringstream out;
    out << file.getPathname();
    return out.str();
}

std::vector<DefaultConfig::Override>::const_iterator findDefaultEntry(std::vector<DefaultConfig::Override> const& overrides,
                                                                      std::string const& key)
{
    return std::find_if(overrides.begin(), overrides.end(), [&](auto const& entry) { return entry.first == key; });
}

} // namespace

File DefaultConfig::getDefaultsPath(std::string const& configFilename)
{
    return FileLocations::findConfigurationPathname(configFilename + ".defaults", FileLocations::Shared);
}

DefaultConfig DefaultConfig::parse(File const& file)
{
    DefaultConfig config;
    config._file = file;
    if (!file.exists())
        return config;
    std::ifstream in(file.getPathnameString(), std::ios::binary);
    if (!in.good())
        return config;
    std::ostringstream text;
    text << in.rdbuf();
    return parseText(text.str(), file);
}

DefaultConfig DefaultConfig::parseText(std::string const& text, File const& file)
{
    DefaultConfig config;
    config._file = file;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        try {
            config.parseLine(std::move(line));
        } catch (std::exception const& e) {
            Log::log(DEFAULTS_LOG, e);
        }
        line.clear();
    }
    return config;
}

void DefaultConfig::parseLine(std::string line)
{
    line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }), line.end());
    if (line.empty() || line.front() == '#')
        return;

    if (line.compare(0, DEFAULTS_SCHEDULER_PREFIX_LENGTH, DEFAULTS_SCHEDULER_PREFIX) == 0) {
        std::string const rest = boost::algorithm::trim_copy(line.substr(DEFAULTS_SCHEDULER_PREFIX_LENGTH));
        auto const blank = rest.find(' ');
        if (blank == std::string::npos) {
            Log::log(LogLevel::Warning, DEFAULTS_LOG, "Invalid scheduler line: " + line);
            return;
        }
        std::string const name = boost::algorithm::trim_copy(rest.substr(0, blank));
        StringParams params(rest.substr(blank + 1));
        if (name == "addInter") {
            _schedulerTasks.emplace_back(std::move(params), Interval);
        } else if (name == "addMil") {
            _schedulerTasks.emplace_back(std::move(params), Military);
        } else {
            // A task of an unknown kind is not guessed at: it is reported and left out.
            Log::log(LogLevel::Warning, DEFAULTS_LOG,
                     std::string("Invalid scheduler line, please use ") + "addInter" + " or " + "addMil" + ": " + line);
        }
        return;
    }

    auto const equals = line.find('=');
    if (equals == std::string::npos) {
        Log::log(LogLevel::Warning, DEFAULTS_LOG,
                 "From " + defaultsQuotedPath(_file) + ": " + line + " is missing =<value>");
        return;
    }
    _overrides.emplace_back(line.substr(0, equals), line.substr(equals + 1));
}

void DefaultConfig::applySizeOverrides(std::string const& path, char const* name,
                                       std::vector<DbDirectory>& directories) const
{
    auto const entry = findDefaultEntry(_overrides, path + "/" + name);
    if (entry == _overrides.end())
        return;
    for (DbDirectory const& sized : DbDirectory::parseLocations(entry->second, "MB", tier::Hot)) {
        auto const match = std::find_if(directories.begin(), directories.end(), [&](DbDirectory const& directory) {
            return directory.getDirectory().getPathname() == sized.getDirectory().getPathname();
        });
        if (match != directories.end())
            match->setMaxSizeBytes(sized.getMaxSizeBytes());
    }
}

void DefaultConfig::applyConfigOverride(std::string const& path, char const* name, StringParams& params) const
{
    auto const entry = findDefaultEntry(_overrides, path + "/" + name);
    if (entry != _overrides.end())
        params.setOrAdd(std::string(name), entry->second);
}

} // namespace zt
