#include "ZtLogParse/Lookup.h"

#include <boost/algorithm/string/trim.hpp>

#include <filesystem>
#include <fstream>

namespace zt::lumivane {

char const* const UNKNOWN = "Unknown";

Lookup::~Lookup() = default;

void Lookup::load(File const&) {}

void LumivaneLookup::loadDevice(std::string const& directory, std::pair<std::string, FileStruct>& device) const
{
    std::filesystem::path const dir(directory);
    std::string const name = dir.filename().string();
    std::filesystem::path path = dir / ("v20_" + name + ".ini");
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        path = dir / (name + ".ini");
    std::ifstream in(path);
    if (!in)
        return;
    bool database = false;
    bool display = false;
    bool group = false;
    for (std::string line; !(database && display && group) && std::getline(in, line);) {
        boost::algorithm::trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        auto const equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string const key = boost::algorithm::trim_copy(line.substr(0, equals));
        std::string const value = boost::algorithm::trim_copy(line.substr(equals + 1));
        if (key == "DatabaseName") {
            device.first = value;
            device.second.databaseName = value;
            database = true;
        } else if (key == "DisplayName") {
            device.second.displayName = value;
            display = true;
        } else if (key == "DeviceGroup") {
            device.second.deviceGroup = value;
            group = true;
        }
    }
}

std::string const& LumivaneLookup::getCategory(std::uint32_t number) const
{
    static std::string const unknown(UNKNOWN);
    auto const found = _categories.find(number);
    return found == _categories.end() ? unknown : found->second;
}

} // namespace zt::lumivane
