#include "ZtNetwork/CoreFiles.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace zt {

namespace {

constexpr char const* CORE_LOG = "CoreHandler";
constexpr std::uint64_t CORE_KEEP_NEWEST_FREE = 1073741824;

struct CoreFileEntry {
    std::filesystem::path path;
    std::uint64_t size;
    std::int64_t written; // seconds since the epoch
};

std::string coreWrittenText(std::int64_t seconds)
{
    return toSimpleString(boost::posix_time::from_time_t(static_cast<std::time_t>(seconds)));
}

void coreDelete(CoreFileEntry const& file, bool old)
{
    std::string const text =
        old ? fi18n("Deleting core file %1% of size %2% created on %3%, it is very old", file.path.filename().string(),
                    ByteSize(file.size).toString(2, true), coreWrittenText(file.written))
            : fi18n("Deleting core file %1% of size %2% created on %3%", file.path.filename().string(),
                    ByteSize(file.size).toString(2, true), coreWrittenText(file.written));
    Log::log(LogLevel::Warning, CORE_LOG, text);
    std::error_code error;
    std::filesystem::remove(file.path, error);
    if (error)
        ThrowException(IoError(fi18n("Unable to delete the core file %1%: %2%", file.path.string(), error.message()),
                               CORE_LOG, static_cast<std::uint32_t>(error.value())),
                       __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

void checkForCoreFiles(File const& directory, std::uint64_t maxBytes, boost::posix_time::hours maxAge)
{
    std::int64_t const hours = std::max<std::int64_t>(0, maxAge.total_seconds() / 3600);
    char age[48];
    std::snprintf(age, sizeof(age), "%02lld:00:00", static_cast<long long>(hours));
    Log::log(LogLevel::Info, CORE_LOG,
             "Checking for core files with max disk usage of " + std::to_string(maxBytes) + " bytes and max age of " +
                 age + " hours.");

    std::filesystem::path const cores = directory.getPathname().string() + "/cores";
    std::error_code error;
    if (!std::filesystem::is_directory(cores, error))
        return;
    std::vector<CoreFileEntry> files;
    for (auto const& entry : std::filesystem::directory_iterator(cores, error)) {
        if (!entry.is_regular_file(error) || entry.path().filename().string().rfind("core.", 0) != 0)
            continue;
        auto const written = std::chrono::file_clock::to_sys(entry.last_write_time(error));
        files.push_back({entry.path(), entry.file_size(error),
                         std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count()});
    }
    if (files.empty())
        return;
    std::stable_sort(files.begin(), files.end(), [](auto const& a, auto const& b) { return a.written < b.written; });

    std::int64_t const now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // An age past the epoch keeps everything.
    std::int64_t const cutoff = hours > now / 3600 ? std::numeric_limits<std::int64_t>::min() : now - hours * 3600;
    std::vector<CoreFileEntry> kept;
    for (auto const& file : files) {
        if (file.written < cutoff)
            coreDelete(file, true);
        else
            kept.push_back(file);
    }

    std::uint64_t total = 0;
    for (auto const& file : kept)
        total += file.size;
    Log::log(LogLevel::Warning, CORE_LOG,
             fi18n("There are core files taking up %1% on the partition %2%. Please open a support ticket to "
                   "troubleshoot.",
                   ByteSize(total).toString(2, true), directory.getPathnameString()));
    if (total <= maxBytes)
        return;
    for (std::size_t i = 0; i < kept.size() && total >= maxBytes; ++i) {
        if (i + 1 == kept.size()) {
            auto const space = std::filesystem::space(kept[i].path.parent_path(), error);
            if (!error && space.available > CORE_KEEP_NEWEST_FREE)
                break;
        }
        coreDelete(kept[i], false);
        total -= kept[i].size;
    }
}

} // namespace zt
