#pragma once

// ZT_ROOT points at a scratch folder for the life of the object, then back to what it was.

#include <cstdlib>
#include <optional>
#include <string>

namespace zt::test {

class ScopedDataRoot {
public:
    explicit ScopedDataRoot(std::string const& path)
    {
        if (char const* old = std::getenv("ZT_ROOT"))
            _old = old;
        ::setenv("ZT_ROOT", path.c_str(), 1);
    }
    ~ScopedDataRoot()
    {
        if (_old)
            ::setenv("ZT_ROOT", _old->c_str(), 1);
        else
            ::unsetenv("ZT_ROOT");
    }
    ScopedDataRoot(ScopedDataRoot const&) = delete;
    ScopedDataRoot& operator=(ScopedDataRoot const&) = delete;

private:
    std::optional<std::string> _old;
};

} // namespace zt::test
