#pragma once

// Removes a file (unlink) when the guard is destroyed, ignoring every failure. A default guard
// removes nothing; swap moves the pending removal together with its path.

#include <string>
#include <utility>

#include <unistd.h>

namespace zt {

class RemoveFileOnDestroy {
public:
    RemoveFileOnDestroy() = default;
    explicit RemoveFileOnDestroy(std::string path) : _path(std::move(path)), _armed(true) {}
    RemoveFileOnDestroy(RemoveFileOnDestroy const&) = delete;
    RemoveFileOnDestroy& operator=(RemoveFileOnDestroy const&) = delete;
    ~RemoveFileOnDestroy()
    {
        if (_armed)
            ::unlink(_path.c_str());
    }

    void swap(RemoveFileOnDestroy& other) noexcept
    {
        _path.swap(other._path);
        std::swap(_armed, other._armed);
    }

    std::string const& getPath() const { return _path; }
    bool isArmed() const { return _armed; }

private:
    std::string _path;
    bool _armed = false;
};

} // namespace zt
