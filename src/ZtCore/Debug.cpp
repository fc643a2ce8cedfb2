#include "ZtCore/Debug.h"

#include <boost/locale/encoding_utf.hpp>

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void(ZtAssert)(char const* expression, char const* file, int line) noexcept
{
    // stderr is unbuffered, so the line is out before abort() ends the process.
    std::fprintf(stderr, "Assert(%s) failed in file %s, line %d\n", expression, file, line);
    std::abort();
}

int OutputDebugStringW(wchar_t const* text)
{
    std::string const utf8 = boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    return 0;
}

namespace {

constexpr std::size_t LINE_WIDTH = 100;

bool isBreak(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n';
}

void writePiece(std::wstring const& s, std::size_t from, std::size_t to)
{
    OutputDebugStringW(s.substr(from, to - from).c_str());
    OutputDebugStringW(L"\n");
}

} // namespace

void OUTPUT_STRING(std::wstring s)
{
    std::size_t start = 0;
    std::size_t end = LINE_WIDTH;
    while (start < s.size()) {
        if (end >= s.size()) {
            writePiece(s, start, s.size());
            return;
        }
        // The start position itself is never taken as a break: each line makes progress.
        std::size_t i = end;
        while (i > start && !isBreak(s[i]))
            --i;
        if (i > start) {
            writePiece(s, start, i);
            start = i + 1;
            end = start + LINE_WIDTH;
        } else {
            writePiece(s, start, end);
            start = end;
            end += LINE_WIDTH;
        }
    }
}

void OUTPUT_STRING(std::string s)
{
    OUTPUT_STRING(boost::locale::conv::utf_to_utf<wchar_t>(s, boost::locale::conv::skip));
}

namespace zt {

void SetThreadName(char const* name)
{
    char buffer[16] = {};
    std::memcpy(buffer, name, std::min<std::size_t>(std::strlen(name), 15));
    (void)pthread_setname_np(pthread_self(), buffer);
}

} // namespace zt
