#include "ZtLogParse/DeviceFileInfo.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <boost/regex.hpp>

#include <filesystem>

namespace zt::lumivane {

namespace {

char const* const DEVICE_FILE_INFO_MODULE = "LogParse";

boost::regex const& deviceFileExpression()
{
    static boost::regex const expression(
        R"((?:\/)*(?:v20_)?([\w]*|[\w]+[-\w\.]*[\w]+)msg(?:\-(?:(custom)|(tokens)(?:\-([\w]+|[\w]+[-\w\.]*[\w]+))?))?\.xml$)",
        boost::regex::ECMAScript | boost::regex::icase);
    return expression;
}

void listPass(std::filesystem::path const& directory, std::string const& prefix, std::string const& name,
              std::set<std::string> const& suffixes, std::vector<std::string>& files)
{
    for (auto const& suffix : suffixes) {
        auto const path = directory / (prefix + name + "msg" + suffix + ".xml");
        std::error_code error;
        auto const status = std::filesystem::status(path, error);
        if (error || !std::filesystem::exists(status))
            continue;
        if (std::filesystem::is_directory(status)) {
            Log::log(LogLevel::Warning, DEVICE_FILE_INFO_MODULE,
                     fi18n("Failed to initialize %1% device file at path %2%, it is a directory.", name,
                           "\"" + path.string() + "\""));
            continue;
        }
        files.push_back(path.string());
    }
}

} // namespace

DeviceFileInfo DeviceFileInfo::extract(std::string const& path)
{
    DeviceFileInfo info;
    // A device name holds no slash, so only the last component can match. One longer than a file
    // name can be is no device file name (and would cost the search quadratic time).
    std::size_t const slash = path.rfind('/');
    std::string const name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > MAX_NAME_LENGTH)
        return info;
    boost::smatch match;
    try {
        if (!boost::regex_search(name, match, deviceFileExpression()))
            return info;
    } catch (std::runtime_error const&) {
        // The matcher's own limit on pathological names: such a name is no device file name.
        return info;
    }
    if (match[1].length() == 0)
        return info;
    info.device = match[1].str();
    info.custom = match[2].length() > 0;
    info.tokens = match[3].length() > 0;
    info.extension = match[4].str();
    return info;
}

std::vector<std::string> deviceFileList(std::string const& directory)
{
    return deviceFileList(directory, {});
}

std::vector<std::string> deviceFileList(std::string const& directory, std::set<std::string> const& suffixes)
{
    static std::set<std::string> const defaults{"", "-custom", "-tokens"};
    std::set<std::string> const& used = suffixes.empty() ? defaults : suffixes;
    std::filesystem::path const dir(directory);
    std::string const name = dir.filename().empty() ? dir.parent_path().filename().string() : dir.filename().string();
    std::vector<std::string> files;
    listPass(dir, "v20_", name, used, files);
    if (files.empty())
        listPass(dir, "", name, used, files);
    return files;
}

bool isInsideContentRoot(std::filesystem::path const& root, std::filesystem::path const& path)
{
    std::error_code error;
    auto const canonical = std::filesystem::canonical(path, error);
    if (error)
        return false;
    auto const relative = canonical.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace zt::lumivane
