#pragma once

// ZT_ROOT and HOME in a scratch folder for the scope, so that every file of the service lands there.

#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zt::test {

class ScratchRoot {
public:
    ScratchRoot() : _oldRoot(get("ZT_ROOT")), _oldHome(get("HOME"))
    {
        setenv("ZT_ROOT", _dir.path().c_str(), 1);
        setenv("HOME", (_dir.path() / "home").c_str(), 1);
    }
    ~ScratchRoot()
    {
        restore("ZT_ROOT", _oldRoot);
        restore("HOME", _oldHome);
    }
    std::filesystem::path const& path() const { return _dir.path(); }

private:
    static std::optional<std::string> get(char const* name)
    {
        char const* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(char const* name, std::optional<std::string> const& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    TempDir _dir;
    std::optional<std::string> _oldRoot;
    std::optional<std::string> _oldHome;
};

} // namespace zt::test
