#pragma once

// Shared helpers of the compression tests: a private temporary folder, files,
// outside tools run through the shell, and sample data.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

namespace zt::test {

class TempDir {
public:
    TempDir()
    {
        const char* root = std::getenv("ZT_TEST_TMP");
        std::filesystem::path base = root != nullptr && *root != 0 ? std::filesystem::path(root)
                                                                   : std::filesystem::temp_directory_path();
        static int counter = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "compression";
        for (char& c : name)
            if (c == '/')
                c = '_';
        _path = base / ("zt-compression-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + name);
        std::filesystem::create_directories(_path);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return _path; }
    std::string file(const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

inline void writeFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command; true when it exits with status 0.
inline bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

inline std::string quote(const std::string& path)
{
    return "'" + path + "'";
}

// Compressible text: words from a small vocabulary.
inline std::string sampleText(std::size_t size, unsigned seed = 7)
{
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ", "session ", "packet ", "meta\n", "42 "};
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size)
        text += words[random() % 8];
    text.resize(size);
    return text;
}

// Incompressible bytes.
inline std::string randomBytes(std::size_t size, unsigned seed = 11)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

} // namespace zt::test
