#pragma once

// Invariant checks, console diagnostics that bypass the log, and thread names.

#include "ZtCore/Assert.h"

#include <boost/format.hpp>
#include <string>

// Writes a wide text to standard output as UTF-8 (no line end added, no flush); returns 0.
int OutputDebugStringW(wchar_t const* text);

// Writes a text to standard output in lines of at most 100 characters, broken at the last
// space, tab or line feed within reach, else cut hard.
void OUTPUT_STRING(std::wstring text);
void OUTPUT_STRING(std::string text);

// Formats with Boost.Format (not translated) and writes the result; format errors propagate.
template <class Arg, class... Args>
void OUTPUT_STRING(std::string format, Arg const& arg, Args const&... args)
{
    boost::format f(format);
    f % arg;
    ((f % args), ...);
    OUTPUT_STRING(f.str());
}

namespace zt {

// Names the calling thread; names longer than 15 bytes keep their first 15.
void SetThreadName(char const* name);

} // namespace zt
