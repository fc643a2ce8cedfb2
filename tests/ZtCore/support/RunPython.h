#pragma once

// Runs a short Python script with /usr/bin/python3 to check a form against an independent reader.
// The input bytes reach the script as the file named by sys.argv[1]; its standard output is returned.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace zt::test {

inline std::filesystem::path testTempDir()
{
    char const* base = std::getenv("ZT_TEST_TMP");
    std::filesystem::path dir = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    std::random_device random;
    dir /= "zt-core-b-" + std::to_string(random()) + std::to_string(random());
    std::filesystem::create_directories(dir);
    return dir;
}

// A unique folder below the test temp dir, removed again at the end of its scope.
class TempDir {
public:
    TempDir() : _path(testTempDir()) {}
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::filesystem::path const& path() const { return _path; }

private:
    std::filesystem::path _path;
};

inline std::string runPython(std::string const& script, std::string const& input)
{
    TempDir dir;
    {
        std::ofstream(dir.path() / "script.py", std::ios::binary) << script;
        std::ofstream(dir.path() / "input.bin", std::ios::binary) << input;
    }
    std::string const command = "/usr/bin/python3 '" + (dir.path() / "script.py").string() + "' '" +
                                (dir.path() / "input.bin").string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start python3";
        return {};
    }
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int const status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << "python3 failed for script:\n" << script;
    return output;
}

} // namespace zt::test
