#pragma once

// Shared pieces of the store tests: a small record with both serialisation forms, a temporary
// folder, and a runner for helper scripts of the system's Python.

#include "ZtStream/Archive.h"
#include "ZtStream/Serialization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace zt::test {

struct StoreRecord {
    std::uint32_t id = 0;
    std::string text;

    void serialize(Archive& ar, std::uint32_t)
    {
        ar & id;
        ar & text;
    }
    // The record's own length-prefixed form: u32 count of the bytes that follow, then the fields.
    void serializeWithLength(Archive& ar, std::uint32_t version)
    {
        std::uint32_t length = static_cast<std::uint32_t>(8 + text.size());
        ar & length;
        serialize(ar, version);
    }
    bool operator==(StoreRecord const& other) const { return id == other.id && text == other.text; }
};

inline StoreRecord makeRecord(std::uint32_t i)
{
    return StoreRecord{i, std::string(i % 37 + 1, static_cast<char>('a' + i % 26))};
}

class StoreTempDir {
public:
    StoreTempDir()
    {
        char const* root = std::getenv("ZT_TEST_TMP");
        std::filesystem::path base = root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
        std::random_device rd;
        _path = base / ("zt-store-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(_path);
    }
    ~StoreTempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    std::string file(std::string const& name) const { return (_path / name).string(); }
    std::string const path() const { return _path.string(); }

private:
    std::filesystem::path _path;
};

inline std::string storeCommandOutput(std::string const& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// Runs a Python script with arguments; returns its standard output.
inline std::string runPython(StoreTempDir const& dir, std::string const& script, std::string const& args)
{
    std::string const path = dir.file("helper.py");
    std::ofstream(path) << script;
    return storeCommandOutput("/usr/bin/python3 " + path + " " + args + " 2>&1");
}

inline std::string readFileBytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFileBytes(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace zt::test
