#include "ZtDecoderShared/LogStatistics.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Archive.h"
#include "ZtStream/File.h"
#include "ZtStream/FileStream.h"

#include <boost/filesystem/operations.hpp>

namespace zt {

namespace {

constexpr char const* LOG_STATS_MODULE = "LogStats";

} // namespace

struct LogStatPersistence::StateImpl {
    std::chrono::steady_clock::time_point lastSave;
    boost::filesystem::path file;
    Clock clock;
    /// Record locks belong to the process: they do not keep this process's own saves apart.
    mutable std::mutex saveMutex;

    std::chrono::steady_clock::time_point now() const
    {
        return clock ? clock() : std::chrono::steady_clock::now();
    }
};

LogStatPersistence::LogStatPersistence(boost::filesystem::path directory, Clock clock)
    : _state(std::make_unique<StateImpl>())
{
    _state->clock = std::move(clock);
    _state->lastSave = _state->now();
    _state->file = std::move(directory) / FILE_NAME;
}

LogStatPersistence::~LogStatPersistence() = default;

boost::filesystem::path const& LogStatPersistence::file() const
{
    return _state->file;
}

std::vector<StringParams> LogStatPersistence::getInitial() const
{
    std::vector<StringParams> rows;
    std::lock_guard<std::mutex> const lock(_state->saveMutex);
    boost::system::error_code error;
    if (!boost::filesystem::exists(_state->file, error))
        return rows;
    try {
        FileStream stream(File(_state->file.string()), NativeFileBase::Read, NativeFileBase::OpenExisting,
                          NativeFileBase::Shared);
        InputArchive archive(stream, 0);
        std::uint32_t count = 0;
        archive & count;
        // The count comes from the file: rows are read one by one, never reserved from it.
        for (std::uint32_t i = 0; i < count; ++i) {
            StringParams row;
            archive & row;
            rows.push_back(std::move(row));
        }
    } catch (std::exception const& e) {
        Log::log(LOG_STATS_MODULE, e);
        Log::log(LogLevel::Warning, LOG_STATS_MODULE,
                 fi18n("Log device stats file %1% is corrupt and cannot be fully loaded, continuing on with partial "
                       "saved device list",
                       _state->file.string()));
    }
    return rows;
}

bool LogStatPersistence::isTimeToUpdate() const
{
    std::lock_guard<std::mutex> const lock(_state->saveMutex);
    return _state->now() - _state->lastSave > std::chrono::nanoseconds(SAVE_INTERVAL);
}

void LogStatPersistence::update(std::vector<StringParams> const& rows)
{
    std::lock_guard<std::mutex> const lock(_state->saveMutex);
    boost::filesystem::path const temporary = _state->file.string() + ".new";
    try {
        FileStream stream(File(temporary.string()), NativeFileBase::ReadWrite, NativeFileBase::CreateAlways,
                          NativeFileBase::Exclusive);
        OutputArchive archive(stream, 0);
        archive & rows;
        stream.close(1);
        boost::filesystem::rename(temporary, _state->file);
    } catch (...) {
        boost::system::error_code ignored;
        boost::filesystem::remove(temporary, ignored);
        throw;
    }
    _state->lastSave = _state->now();
}

} // namespace zt
