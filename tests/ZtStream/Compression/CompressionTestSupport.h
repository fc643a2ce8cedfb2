#pragma once

// Shared helpers of the compression tests: outside tools run through the shell,
// and sample data.

#include "support/TestSupport.h"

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
