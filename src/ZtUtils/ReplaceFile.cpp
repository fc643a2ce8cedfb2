#include "ZtUtils/ReplaceFile.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace zt {

ReplaceFileFailure replaceFileContents(std::string const& path, std::string_view bytes, mode_t mode)
{
    std::string const temporary = path + ".tmp";
    // A leftover from an earlier failure would keep its own, possibly wider, permissions.
    ::unlink(temporary.c_str());
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return {"create", temporary, errno};
    auto fail = [&](char const* step, std::string const& name, int error) {
        ::unlink(temporary.c_str());
        return ReplaceFileFailure{step, name, error};
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t const n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int const error = n < 0 ? errno : EIO;
            ::close(fd);
            return fail("write", temporary, error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int const error = errno;
        ::close(fd);
        return fail("write", temporary, error);
    }
    if (::close(fd) != 0)
        return fail("write", temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail("replace", path, errno);
    return {};
}

} // namespace zt
