#pragma once

// Questions about the running process and host, memory advice, stdio file ownership and short
// text conversions (booleans, hexadecimal).

#include <string>

namespace zt {

// The directory and file name of the running program ("/proc/self/exe"); both unchanged when the
// link cannot be read.
void getApplicationDir(std::string& directory, std::string& name);

} // namespace zt
