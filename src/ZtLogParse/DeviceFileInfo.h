#pragma once

// Where a legacy device's content files are and how a file name splits into device and kind. Shared
// by the loaders and by the nodes that upload, list and delete content, so free functions only.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace zt::lumivane {

struct DeviceFileInfo {
    std::string device;    // empty: the name is no device file name
    bool custom = false;   // "-custom" after "msg"
    bool tokens = false;   // "-tokens" after "msg"
    std::string extension; // the name after "-tokens-", else empty

    // The longest file name a file system gives.
    static constexpr std::size_t MAX_NAME_LENGTH = 255;

    // Splits a file name or path; a name that is no device file name (or whose last component is
    // longer than MAX_NAME_LENGTH) gives the default record.
    static DeviceFileInfo extract(std::string const& path);

    bool isValid() const { return !device.empty(); }
    bool isExtension() const { return isValid() && !extension.empty(); }
};

// The device files that exist in `directory` (named by its last component), for the suffixes in byte
// order (none given: "", "-custom", "-tokens"). Names with the "v20_" prefix win: names without it are
// only listed when no prefixed file exists. A candidate that is a directory is logged and left out.
std::vector<std::string> deviceFileList(std::string const& directory);
std::vector<std::string> deviceFileList(std::string const& directory, std::set<std::string> const& suffixes);

// Whether `path`, its links resolved, lies below `root` (itself already canonical). A path that
// does not resolve is not inside.
bool isInsideContentRoot(std::filesystem::path const& root, std::filesystem::path const& path);

} // namespace zt::lumivane
