#pragma once

// The scan tree factory shared by the parse works that one disabled-parsers change reaches.

namespace zt {

class ScanTreeFactory {
public:
    ScanTreeFactory() = default;
};

} // namespace zt
