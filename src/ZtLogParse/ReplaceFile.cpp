#include "ZtLogParse/ReplaceFile.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace zt::lumivane {

namespace {

[[noreturn]] void fail(std::string const& path, std::string const& reason)
{
    ThrowException(IoError(fi18n("Could not write %1%: %2%", path, reason), "LogParse", 1), __PRETTY_FUNCTION__,
                   __LINE__);
}

} // namespace

void replaceFile(std::string const& path, std::string const& text)
{
    std::error_code error;
    std::filesystem::path const target(path);
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), error);
    }
    std::string const temporary = path + ".working";
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail(path, std::strerror(errno));
    }
    size_t written = 0;
    int failure = 0;
    while (written < text.size()) {
        ssize_t const n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = errno;
            break;
        }
        written += size_t(n);
    }
    if (failure == 0 && ::fsync(fd) != 0) {
        failure = errno;
    }
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.c_str());
        fail(path, std::strerror(failure));
    }
}

} // namespace zt::lumivane
