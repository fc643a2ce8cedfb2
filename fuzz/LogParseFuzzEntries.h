#pragma once

// Entry function of the fuzz target over the learned device mapping file "devicetbl.csv", which
// the service reads at start from its persist location. Shared with the tests that replay its
// corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/DeviceMap.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace zt::fuzz {

inline std::vector<std::string> sortedLines(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Any file content loads without an exception; what loaded is written and read back unchanged,
// and reading the written form skips nothing.
inline void fuzzDeviceMapFile(std::string const& bytes)
{
    int64_t const now = 2000000000;
    int64_t const maxAge = lumivane::DeviceMap::NO_AGE_LIMIT;
    lumivane::DeviceMap map;
    try {
        std::istringstream in(bytes);
        map.read(in, maxAge, now, "fuzz");
    } catch (Exception const&) {
        finding("reading a mapping file raised: " + currentExceptionText());
    }
    std::ostringstream written;
    map.write(written, maxAge, now);
    lumivane::DeviceMap again;
    std::istringstream in(written.str());
    if (again.read(in, maxAge, now, "fuzz") != 0)
        finding("the written mapping file has lines that do not read: " + written.str());
    std::ostringstream rewritten;
    again.write(rewritten, maxAge, now);
    if (sortedLines(written.str()) != sortedLines(rewritten.str()))
        finding("the mapping file does not come back unchanged: " + written.str());
}

} // namespace zt::fuzz
