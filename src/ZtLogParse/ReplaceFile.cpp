#include "ZtLogParse/ReplaceFile.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/ReplaceFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zt::lumivane {

namespace {

[[noreturn]] void failReplaceFile(std::string const& path, std::string const& reason)
{
    ThrowException(IoError(fi18n("Could not write %1%: %2%", path, reason), "LogParse", 1), __PRETTY_FUNCTION__,
                   __LINE__);
}

} // namespace

void replaceFile(std::string const& path, std::string const& text)
{
    std::error_code error;
    std::filesystem::path const target(path);
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), error);
    }
    if (auto const failure = replaceFileContents(path, text, 0644)) {
        failReplaceFile(path, std::strerror(failure.error));
    }
}

} // namespace zt::lumivane
