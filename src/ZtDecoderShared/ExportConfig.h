#pragma once

// The one-time settings of the packet and session export stages: what they write, under which
// name, where locally and remotely, and how often a file rolls over. The decoder hands them over
// once at start; the export writers read them when they open.

#include <string>

namespace zt {

class Language;

class ExportWork {
public:
    struct ExportOneTimeConfig {
        std::string format;
        std::string name;
        std::string localPath;
        std::string remotePath;
        /// "day" or "minute"; any other text selects the export stage's remaining interval.
        std::string rollupInterval;
    };
};

struct PacketExportOneTimeConfig : ExportWork::ExportOneTimeConfig {};

struct SessionExportOneTimeConfig : ExportWork::ExportOneTimeConfig {
    /// The meta-key language of the service's data collection, which outlives the decoder.
    Language const* language = nullptr;
    bool timeOrdered = false;
};

} // namespace zt
