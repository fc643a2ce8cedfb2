#pragma once

// "/decoder/parsers": the parsers' management folder. For now it holds its "config" folder with
// the parsers' statistics period ("parser.stat.interval"), which never runs faster than the
// system's statistics interval. The log decoder's folder is a LogParsersFolder.

#include "ZtNetwork/FolderNode.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace zt {

class ParsersFolder : public FolderNode {
public:
    static constexpr char const* NAME = "parsers";
    static constexpr char const* CONFIG = "config";
    /// As the system interval: look "/sys/config/stat.interval" up.
    static constexpr std::uint32_t LOOK_UP_INTERVAL = std::numeric_limits<std::uint32_t>::max();

    ParsersFolder();
    ~ParsersFolder() override;

    void onTreeAdd(ServerManagerPtr const& manager) override;

    /// Raises "parser.stat.interval" to the system statistics interval (milliseconds) when it is
    /// shorter, then takes it as the period; with no system interval found the setting stays as it
    /// is. False, the period unchanged, without that setting.
    bool updateParserStatUpdatePeriod(std::uint32_t systemInterval);
    /// Milliseconds between the parsers' statistics updates; 0 until first set.
    std::uint32_t parserStatPeriod() const { return _parserStatPeriod; }

private:
    std::atomic<std::uint32_t> _parserStatPeriod{0};
};

/// The parsers folder of the log decoder.
class LogParsersFolder : public ParsersFolder {
public:
    LogParsersFolder();
    ~LogParsersFolder() override;
};

using ParsersFolderPtr = std::shared_ptr<ParsersFolder>;

} // namespace zt
