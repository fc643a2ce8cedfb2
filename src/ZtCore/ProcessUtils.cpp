#include "ZtCore/ProcessUtils.h"

#include <unistd.h>

namespace zt {

void getApplicationDir(std::string& directory, std::string& name)
{
    char buffer[512];
    ssize_t const length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0)
        return;
    std::string const path(buffer, static_cast<std::size_t>(length));
    std::size_t const slash = path.rfind('/');
    directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace zt
