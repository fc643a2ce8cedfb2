#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace zt {

// Splits a built-in manual page into sections: the first under the empty title, later ones
// under their "##" titles.
std::map<std::string, std::string_view> ParseManPage(char const* text, std::size_t length);

} // namespace zt
