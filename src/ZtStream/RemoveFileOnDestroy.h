#pragma once

// Removes a file (unlink) when the guard is destroyed, ignoring every failure. A default guard
// removes nothing; swap moves the pending removal together with its path.

#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

namespace zt {

class RemoveFileOnDestroy {
public:
    RemoveFileOnDestroy() = default;
    explicit RemoveFileOnDestroy(std::string path) : _path(std::move(path)), _pending(std::make_unique<Pending>(this))
    {
    }
    RemoveFileOnDestroy(RemoveFileOnDestroy const&) = delete;
    RemoveFileOnDestroy& operator=(RemoveFileOnDestroy const&) = delete;
    ~RemoveFileOnDestroy() { _pending.reset(); }

    void swap(RemoveFileOnDestroy& other) noexcept
    {
        _path.swap(other._path);
        _pending.swap(other._pending);
        if (_pending)
            _pending->owner = this;
        if (other._pending)
            other._pending->owner = &other;
    }

    std::string const& getPath() const { return _path; }
    bool isArmed() const { return _pending != nullptr; }

private:
    // The armed state; its destruction unlinks the owning guard's path.
    struct Pending {
        explicit Pending(RemoveFileOnDestroy* o) : owner(o) {}
        ~Pending() { ::unlink(owner->_path.c_str()); }
        RemoveFileOnDestroy* owner;
    };

    std::string _path;
    std::unique_ptr<Pending> _pending;
};

} // namespace zt
