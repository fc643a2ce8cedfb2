#pragma once

// Helpers of the typed value tests: a scratch folder and an independent reader in /usr/bin/python3.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace zt::test::values {

// A unique folder below ZT_TEST_TMP (or the system temp dir), removed at the end of its scope.
class ScratchDir
{
public:
    ScratchDir()
    {
        char const* base = std::getenv("ZT_TEST_TMP");
        _path = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
        std::random_device random;
        _path /= "zt-values-" + std::to_string(random()) + "-" + std::to_string(random());
        std::filesystem::create_directories(_path);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    ScratchDir(ScratchDir const&) = delete;
    ScratchDir& operator=(ScratchDir const&) = delete;
    std::filesystem::path const& path() const { return _path; }

private:
    std::filesystem::path _path;
};

// Runs the script with the input bytes in the file named by sys.argv[1]; returns its standard output.
inline std::string runPython(std::string const& script, std::string const& input)
{
    ScratchDir dir;
    std::ofstream(dir.path() / "check.py", std::ios::binary) << script;
    std::ofstream(dir.path() / "input.bin", std::ios::binary) << input;
    std::string const command = "/usr/bin/python3 '" + (dir.path() / "check.py").string() + "' '" +
                                (dir.path() / "input.bin").string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start python3";
        return {};
    }
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << "python3 failed:\n" << script;
    return output;
}

} // namespace zt::test::values
