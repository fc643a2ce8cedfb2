#pragma once

// A scratch folder for one benchmark run, under ZT_TEST_TMP when set, removed at the end.

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace zt::bench {

class BenchDir {
public:
    explicit BenchDir(std::string const& prefix)
    {
        char const* root = std::getenv("ZT_TEST_TMP");
        std::random_device rd;
        _path = (root ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
                (prefix + "-" + std::to_string(rd()));
        std::filesystem::create_directories(_path);
    }
    ~BenchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    BenchDir(BenchDir const&) = delete;
    BenchDir& operator=(BenchDir const&) = delete;

    std::filesystem::path const& path() const { return _path; }
    std::string file(std::string const& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

} // namespace zt::bench
