#include "ZtNetwork/SysHostInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace zt {

namespace {

std::string hostInfoFirstLine(char const* path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

bool hostInfoIsHex(std::string const& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

} // namespace

std::string GetHostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == 0)
        return "localhost";
    return name;
}

std::string getHostUuid()
{
    std::string uuid = hostInfoFirstLine("/sys/class/dmi/id/product_uuid");
    if (uuid.size() == 36)
        return uuid;
    std::string const id = hostInfoFirstLine("/etc/machine-id");
    if (id.size() != 32 || !hostInfoIsHex(id))
        return {};
    return id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" +
           id.substr(20);
}

std::string getOsInfo()
{
    std::string text;
    struct utsname name = {};
    if (::uname(&name) == 0)
        text = std::string(name.sysname) + " " + name.release + " " + name.machine;
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string pretty = line.substr(12);
        if (pretty.size() >= 2 && pretty.front() == '"' && pretty.back() == '"')
            pretty = pretty.substr(1, pretty.size() - 2);
        if (!pretty.empty())
            text += (text.empty() ? "" : ", ") + pretty;
        break;
    }
    return text;
}

} // namespace zt
