#pragma once

// Shared by the fuzz entry functions. An input may end in a result or in one of the system's own
// exceptions; any other outcome is a finding. Findings are raised as a foreign exception, which
// libFuzzer reports as a crash and the corpus replay tests as a test failure.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zt::fuzz {

[[noreturn]] inline void finding(std::string const& what)
{
    throw std::logic_error("fuzz finding: " + what);
}

// Names the exception that is being handled, for a finding's text.
inline std::string currentExceptionText()
{
    try {
        throw;
    } catch (std::exception const& e) {
        return e.what();
    } catch (...) {
        return "a non-standard exception";
    }
}

// The first byte of an input chooses a variant of the target; the rest is the data.
struct Selected {
    std::uint8_t selector = 0;
    std::string_view data;
};

inline Selected select(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    return {static_cast<std::uint8_t>(bytes.front()), bytes.substr(1)};
}

} // namespace zt::fuzz
