#pragma once

// The log source statistics carried over a restart: the rows the parse engine reports for every log
// source, kept in "source_stats.persist" in the statistics directory.

#include "ZtCore/StringParams.h"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zt {

class LogStatPersistence {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::minutes SAVE_INTERVAL{20};
    static constexpr char const* FILE_NAME = "source_stats.persist";

    /// Touches no file. `clock` replaces the steady clock (tests).
    explicit LogStatPersistence(boost::filesystem::path directory, Clock clock = {});
    ~LogStatPersistence();
    LogStatPersistence(LogStatPersistence const&) = delete;
    LogStatPersistence& operator=(LogStatPersistence const&) = delete;

    /// The saved rows; a damaged file gives the rows read completely before the damage.
    std::vector<StringParams> getInitial() const;
    /// Whether more than the save interval has passed since construction or the last save.
    bool isTimeToUpdate() const;
    /// Replaces the file with the rows. The new file is written beside the old one and renamed
    /// over it, so a failed save leaves the last good file in place; saves never interleave.
    void update(std::vector<StringParams> const& rows);

    boost::filesystem::path const& file() const;

private:
    struct StateImpl;
    std::unique_ptr<StateImpl> _state;
};

} // namespace zt
