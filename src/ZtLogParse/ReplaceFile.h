#pragma once

// Replaces a file's contents as one step: the text goes to a temporary file beside it, which is
// synced and renamed over the file, so that a reader sees the old or the new file, never a cut
// one, and a failed write keeps the old file.

#include <string>

namespace zt::lumivane {

/// Creates the folder when missing. Throws IoError (module "LogParse", code 1) naming the file and
/// the reason; the temporary file is removed on failure.
void replaceFile(std::string const& path, std::string const& text);

} // namespace zt::lumivane
