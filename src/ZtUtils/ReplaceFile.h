#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

namespace zt {

/// Why a file could not be replaced: the step ("create", "write" or "replace"), the file it was
/// working on and the system's error number. Empty (error 0) on success.
struct ReplaceFileFailure {
    char const* step = nullptr;
    std::string path;
    int error = 0;
    explicit operator bool() const { return error != 0; }
};

/// Replaces a file's contents in one step: the bytes go to a new file beside it (path + ".tmp",
/// created with `mode`), which is synced and renamed over the file, so a reader or a crash sees the
/// old file or the new one, never a part. On failure the temporary file is removed and the old file
/// is untouched; callers raise their own error from what is returned.
ReplaceFileFailure replaceFileContents(std::string const& path, std::string_view bytes, mode_t mode);

} // namespace zt
