#pragma once

// Where the service keeps its files: data, its own logs, the configuration shared by all users of
// the host, and a per-user configuration directory. ZT_ROOT (read at every call) moves all but the
// per-user location below another directory.

#include "ZtCore/ProcessUtils.h"

#include <mntent.h>

#include <new>
#include <string>

namespace zt {

class File;

class FileLocations {
public:
    // Where a configuration lookup falls back to when the file exists nowhere.
    enum FileLocationType { User = 0, Shared = 1, Application = 2 };

    // <root>/var/kestrovane[/sub]
    static File getDataPath(std::string const& sub);
    // The same as getDataPath.
    static File getRecoveryPath(std::string const& sub);
    // <root>/var/log/kestrovane[/sub]
    static File getLogPath(std::string const& sub);
    // <root>/etc/kestrovane/vg, created with its ancestors when asked and missing.
    static File getSharedConfigurationPath(bool create);
    // <home>/.kestrovane/vg, never below the root; created when asked and missing.
    static File getUserConfigurationPath(bool create);

    // The first existing of user, shared and program directory joined with the name; else the
    // candidate that defaultLocation selects. Throws zt::LogicError for any other defaultLocation.
    static File findConfigurationPathname(std::string const& name, FileLocationType defaultLocation);
};

namespace utils {

// Reads the host's mount table ("/etc/mtab"); a table that cannot be opened reads as empty.
class MtabWrapper {
public:
    explicit MtabWrapper(std::nothrow_t);
    MtabWrapper(MtabWrapper const&) = delete;
    MtabWrapper& operator=(MtabWrapper const&) = delete;

    explicit operator bool() const { return _table.get() != nullptr; }
    // The next entry, or null at the end or when the table is not open. Valid until the next call.
    struct mntent* get();

private:
    char _buffer[65536];
    struct mntent _entry;
    StdioFile _table;
};

} // namespace utils
} // namespace zt
