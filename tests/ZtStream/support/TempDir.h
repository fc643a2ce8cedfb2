#pragma once

// A unique scratch directory for one test, removed with the object.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <cstdlib>
#include <unistd.h>

namespace zt::test {

class TempDir {
public:
    TempDir()
    {
        char const* root = std::getenv("ZT_TEST_TMP");
        std::filesystem::path base = root != nullptr ? std::filesystem::path(root)
                                                     : std::filesystem::temp_directory_path();
        std::random_device device;
        _path = base / ("ztstream-" + std::to_string(::getpid()) + "-" + std::to_string(device()));
        std::filesystem::create_directories(_path);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return _path; }
    std::string file(std::string const& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

inline void writeFile(std::string const& path, std::string const& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace zt::test
