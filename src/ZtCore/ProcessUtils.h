#pragma once

// Questions about the running process and host, memory advice, stdio file ownership and short
// text conversions (booleans, hexadecimal).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <locale>
#include <string>

namespace zt {

// Selects the no-throw forms of hexDecode and StdioFile.
struct NoThrow {};
inline constexpr NoThrow noThrow{};

// The classic locale with US English number punctuation ("," groups of 3), for counts.
std::locale const& getLocalLocale();

// Physical memory of the machine in bytes.
void getSystemMemory(std::uint64_t& used, std::uint64_t& total);
// Resident memory of this process, and the machine's total; resident unchanged when unknown.
void getProcessMemory(std::uint64_t& resident, std::uint64_t& total);

// The directory and file name of the running program ("/proc/self/exe"); both unchanged when the
// link cannot be read.
void getApplicationDir(std::string& directory, std::string& name);

// HOME when set (even empty), else the password database entry of the real user.
std::string getHomeDirectory();

// "on"/"yes"/"true" and "off"/"no"/"false" in any case, else a number (non-zero is true).
bool convertBool(std::string const& text);

// 0..15 for a hexadecimal digit; throws LogicError for anything else (or -1 with noThrow).
int hexDecode(char c);
int hexDecode(char c, NoThrow);

// The 32-bit value of hexadecimal digits; a leading "x" or "0x" is skipped.
std::uint32_t convertFromHex(std::string const& text);

// Appends two upper-case digits per byte, last byte first when reversed.
void convertToHex(void const* bytes, std::size_t length, bool reversed, std::string& output);
std::string convertToHex(void const* bytes, std::size_t length, bool reversed);

// Owner of a C FILE*, closed on destruction.
class StdioFile {
public:
    StdioFile(char const* path, char const* mode);
    StdioFile(char const* path, char const* mode, NoThrow) noexcept;
    ~StdioFile();
    StdioFile(StdioFile const&) = delete;
    StdioFile& operator=(StdioFile const&) = delete;

    FILE* get() const noexcept { return _file; }

private:
    FILE* _file;
};

class MemoryAdvisor {
public:
    enum class Advice { Normal, Random, Sequential, WillNeed, DontNeed, Remove, DontFork, DoFork };

    // madvise for the range; failure throws OsError "madvise".
    static void advise(void* address, std::size_t length, Advice advice);
};

// The resident bytes of the range, by page (mincore); 0 when mincore is unsupported.
std::uint64_t MemoryInCore(void const* address, std::size_t length);

} // namespace zt
