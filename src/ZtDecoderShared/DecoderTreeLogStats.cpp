// "logStats" on "/decoder": the log sources the parse engine has seen, filtered by expressions and
// times, and the saving of them over a restart.

#include "ZtDecoderShared/DecoderTree.h"

#include "ZtDecoderShared/Decoder.h"
#include "ZtDecoderShared/DecoderTreeNodes.h"
#include "ZtDecoderShared/LogStatistics.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/ObjectStore/DbDirectory.h"
#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtUtils/Values/Validation.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/regex.hpp>

#include <array>
#include <list>
#include <optional>

namespace zt {

namespace {

constexpr char const* LOG_STATS_NODE_MODULE = "Decoder";
constexpr std::uint64_t LOG_STATS_MAX_SECONDS = 31536000;

boost::posix_time::ptime logStatsNow()
{
    return boost::posix_time::second_clock::universal_time();
}

/// What a time parameter's text names: an absolute time, or an age from now.
struct LogStatsTimeText {
    boost::posix_time::ptime time;
    boost::posix_time::time_duration age{0, 0, 0};
};

/// Reads a time parameter: "YYYY-MM-DD HH:MM:SS", a number of seconds (one to a year) or "HH:MM:SS".
/// `secondsError` is the refusal of a number of seconds out of range.
LogStatsTimeText readLogStatsTime(std::string const& text, std::string const& secondsError)
{
    LogStatsTimeText result;
    bool const blank = text.find(' ') != std::string::npos;
    bool const colon = text.find(':') != std::string::npos;
    bool const dash = text.find('-') != std::string::npos;
    if (blank && colon && dash) {
        result.time = getTimeFromString(text);
        return result;
    }
    if (!colon) {
        // An unsigned decimal prefix; no digits read as 0. Saturates instead of wrapping.
        std::uint64_t seconds = 0;
        for (char const c : text) {
            if (c < '0' || c > '9')
                break;
            seconds = std::min<std::uint64_t>(seconds * 10 + std::uint64_t(c - '0'), LOG_STATS_MAX_SECONDS + 1);
        }
        if (seconds < 1 || seconds > LOG_STATS_MAX_SECONDS)
            ThrowException(LogicError(secondsError, LOG_STATS_NODE_MODULE, 128), __PRETTY_FUNCTION__, __LINE__);
        result.age = boost::posix_time::seconds(static_cast<long>(seconds));
        return result;
    }
    // The time library's own field conversions overflow on other bytes: refuse those first.
    std::optional<boost::posix_time::time_duration> duration;
    if (durationTextFits(text)) {
        try {
            duration = boost::posix_time::duration_from_string(text);
        } catch (std::exception const&) {
        }
    }
    if (!duration || duration->is_special())
        ThrowException(ArgumentError(fi18n("The duration '%1%' is not of the form HH:MM:SS", text),
                                     LOG_STATS_NODE_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    result.age = *duration;
    return result;
}

/// A filter expression that must match a whole field; a bad expression is a bad parameter value.
std::optional<boost::regex> compileLogStatsFilter(std::string const& name, std::string const& expression)
{
    if (expression.empty())
        return std::nullopt;
    try {
        return boost::regex(expression);
    } catch (std::exception const& e) {
        ThrowException(ArgumentError(fi18n("The %1% expression '%2%' is not valid: %3%", name, expression, e.what()),
                                     LOG_STATS_NODE_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

bool logStatsFieldMatches(boost::regex const& expression, std::string const& value)
{
    try {
        return boost::regex_match(value, expression);
    } catch (std::exception const& e) {
        // An expression too costly for this text.
        ThrowException(ArgumentError(fi18n("The filter expression cannot be matched: %1%", e.what()),
                                     LOG_STATS_NODE_MODULE, 1),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

/// Whether a comparison of `value` against `limit` with the operator fails, i.e. marks the row.
template <class T>
bool logStatsComparisonFails(std::string const& op, T const& value, T const& limit)
{
    if (op == ">=")
        return value < limit;
    if (op == ">")
        return value <= limit;
    if (op == "<=")
        return value > limit;
    if (op == "<")
        return value >= limit;
    return false;
}

} // namespace

void DecoderFolder::parseTimeFilter(std::string const& text, boost::posix_time::ptime& cutoff)
{
    std::string const trimmed = boost::algorithm::trim_copy(text);
    if (trimmed.empty())
        return;
    LogStatsTimeText const read =
        readLogStatsTime(trimmed, fi18n("timeFilter seconds must be between 1 and 31536000 inclusive"));
    cutoff = read.time.is_not_a_date_time() ? logStatsNow() - read.age : read.time;
}

DecoderFolder::ParseLastReceivedOrUpdatedResult DecoderFolder::parseLastReceivedOrUpdated(std::string const& name,
                                                                                         std::string const& text)
{
    ParseLastReceivedOrUpdatedResult result;
    std::string rest = boost::algorithm::trim_copy(text);
    if (rest.empty())
        return result;
    if (rest[0] == '<' || rest[0] == '>') {
        std::size_t const length = rest.size() > 1 && rest[1] == '=' ? 2 : 1;
        result.op = rest.substr(0, length);
        rest = boost::algorithm::trim_copy(rest.substr(length));
    }
    if (result.op.empty())
        ThrowException(LogicError(fi18n("You must specify an operator (>, <, >=, <=) with the %1% parameter", name),
                                  LOG_STATS_NODE_MODULE, 122),
                       __PRETTY_FUNCTION__, __LINE__);
    LogStatsTimeText const read =
        readLogStatsTime(rest, fi18n("%1% seconds must be between 1 and 31536000 inclusive", name));
    result.time = read.time;
    result.age = read.age;
    return result;
}

void DecoderFolder::parseLastReceived(std::string const& text, std::string& op, boost::posix_time::ptime& time,
                                      boost::posix_time::time_duration& age)
{
    ParseLastReceivedOrUpdatedResult result = parseLastReceivedOrUpdated("lastReceived", text);
    op = std::move(result.op);
    time = result.time;
    age = result.age;
}

void DecoderFolder::parseLastUpdated(std::string const& text, std::string& op, boost::posix_time::ptime& time,
                                     boost::posix_time::time_duration& age)
{
    ParseLastReceivedOrUpdatedResult result = parseLastReceivedOrUpdated("lastUpdated", text);
    op = std::move(result.op);
    time = result.time;
    age = result.age;
}

void DecoderFolder::registerLogStatsMessage()
{
    MessageUsage& usage = getUsage();
    registerMessage("logStats", ROLE_DECODER,
                    fi18n("Retrieve count and last receive times for log devices, sources and forwarders."),
                    [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
                        onLogStats(request, response, std::move(channel));
                    },
                    0);
    auto const optional = [&usage](char const* name, std::string const& description) {
        usage.addParameter("logStats", name, description, MessageUsage::TypeString, MessageUsage::Optional);
    };
    optional("op", fi18n("The log stats operation.  If clear, all log stats state will be reset and no results will "
                         "be returned. If save, the current stats are saved for the next time the log decoder is "
                         "restarted."));
    usage.addValidation("logStats", "op", std::make_shared<StringEnumValidation>("clear,remove,save,buckets", ','));
    optional("deviceFilter", fi18n("A regex that will only return matching devices."));
    optional("forwarderFilter", fi18n("A regex that will only return matching forwarders."));
    optional("sourceFilter", fi18n("A regex that will only return matching sources."));
    optional("discoveredFilter", fi18n("A regex that will only return matching discovered device types."));
    optional("timeFilter",
             fi18n("This parameter forms a window from the current time which will return any device that falls "
                   "outside that window.  So if you pass 300, it will return all devices that have not sent a log "
                   "in over 5 minutes.  You can pass a hard datetime (YYYY-MM-DD HH:MM:SS) or a time duration "
                   "(HH:MM:SS or just number of seconds). Not compatible with the lastReceived parameter."));
    optional("lastReceived",
             fi18n("Compare the last received log time from each device with the passed in operator (<, <=, >, >=) "
                   "and time/duration. For example, lastReceived=\"<60\" will return all devices that have sent "
                   "logs less than 60 seconds ago. lastReceived=\">=2014-04-23 16:00:00\" will return all devices "
                   "that have sent logs on or after April 4, 2014 at 4pm UTC."));
    optional("lastUpdated",
             fi18n("Compare the last updated log time from each device with the passed in operator (<, <=, >, >=) "
                   "and time/duration. For example, lastUpdated=\"<60\" will return all devices that have had logs "
                   "updated less than 60 seconds ago. lastUpdated=\">=2014-04-23 16:00:00\" will return all "
                   "devices that have had logs updated on or after April 4, 2014 at 4pm UTC."));
    optional("timeFormat", fi18n("Specify the time format that is returned (posix, simple), default is simple "
                                 "(YYYY-MM-DD HH:MM:SS)"));
    usage.addValidation("logStats", "timeFormat", std::make_shared<StringEnumValidation>("posix,simple", ','));
}

void DecoderFolder::onLogStats(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    std::shared_ptr<Decoder> const decoder = getDecoder();
    if (!decoder)
        ThrowException(LogicError(fi18n("Log Decoder did not initialize correctly, please check the logs"),
                                  LOG_STATS_NODE_MODULE, 103),
                       __PRETTY_FUNCTION__, __LINE__);
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    std::string const op = params["op"];
    bool const simpleTimes = params["timeFormat"] != "posix";
    request.reply(response);

    auto const rowsResponse = [&response](std::vector<StringParams> rows) {
        std::list<StringParams> list(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        response.setResponse(list);
    };

    if (op == "clear") {
        decoder->clearLogEventSourceStats();
        response.setResponse("Log stats cleared.", net::Flags::FLAG_STRING);
    } else if (op == "remove") {
        bool const removed = decoder->removeLogEventSourceStat(params["deviceFilter"], params["sourceFilter"],
                                                               params["forwarderFilter"], params["discoveredFilter"]);
        response.setResponse(removed ? "Log stat entry removed" : "No matching log stat entry",
                             net::Flags::FLAG_STRING);
    } else if (op == "save") {
        std::shared_ptr<LogStatPersistence> const persistence = std::atomic_load(&_logStatPersistence);
        if (persistence) {
            persistence->update(decoder->getLogEventSourceStats(simpleTimes, true));
            response.setResponse(fi18n("Log stats saved"), net::Flags::FLAG_STRING);
        } else {
            response.setResponse(fi18n("Nothing to save"), net::Flags::FLAG_STRING);
        }
    } else if (op == "buckets") {
        rowsResponse(decoder->getConfidenceBucketStats());
    } else {
        rowsResponse(queryLogStats(*decoder, params, simpleTimes));
    }
    sendResponse(channel, response);
}

std::vector<StringParams> DecoderFolder::queryLogStats(Decoder& decoder, StringParams const& params, bool simpleTimes)
{
    std::array<std::pair<char const*, char const*>, 4> const filterFields = {{{"deviceFilter", "device"},
                                                                               {"sourceFilter", "source"},
                                                                               {"forwarderFilter", "forwarder"},
                                                                               {"discoveredFilter", "discoveredType"}}};
    bool const hasTimeFilter = params.exists("timeFilter");
    bool const hasLastReceived = params.exists("lastReceived");
    bool const hasLastUpdated = params.exists("lastUpdated");

    boost::posix_time::ptime cutoff;
    ParseLastReceivedOrUpdatedResult comparison;
    if (hasTimeFilter) {
        if (hasLastReceived || hasLastUpdated)
            ThrowException(LogicError(fi18n("Cannot pass both timeFilter and lastReceived or lastUpdated parameters"),
                                      "", 0),
                           __PRETTY_FUNCTION__, __LINE__);
        parseTimeFilter(params["timeFilter"], cutoff);
    } else if (hasLastUpdated) {
        if (hasLastReceived)
            ThrowException(LogicError(fi18n("Cannot pass both lastUpdated and timeFilter or lastReceived parameters"),
                                      "", 0),
                           __PRETTY_FUNCTION__, __LINE__);
        parseLastUpdated(params["lastUpdated"], comparison.op, comparison.time, comparison.age);
    } else {
        parseLastReceived(params["lastReceived"], comparison.op, comparison.time, comparison.age);
    }

    // Expressions are checked before the engine is asked for anything.
    std::array<std::optional<boost::regex>, 4> expressions;
    bool anyFilter = false;
    for (std::size_t i = 0; i < filterFields.size(); ++i) {
        expressions[i] = compileLogStatsFilter(filterFields[i].first, params[filterFields[i].first]);
        anyFilter = anyFilter || expressions[i].has_value();
    }
    std::vector<StringParams> rows = decoder.getLogEventSourceStats(simpleTimes, false);
    if (!anyFilter && !hasTimeFilter && !hasLastReceived && !hasLastUpdated)
        return rows;

    char const* const timeField = hasLastReceived ? "lastSeenTime" : "lastUpdatedTime";
    boost::posix_time::ptime const now = logStatsNow();
    auto const marked = [&](StringParams const& row) {
        for (std::size_t i = 0; i < filterFields.size(); ++i) {
            std::string value;
            if (expressions[i] && row.get(filterFields[i].second, value) &&
                !logStatsFieldMatches(*expressions[i], value))
                return true;
        }
        if (hasTimeFilter) {
            boost::posix_time::ptime seen;
            // A blank time filter sets no cut-off and keeps every row.
            return !cutoff.is_not_a_date_time() && row.get("lastSeenTime", seen) && !seen.is_not_a_date_time() &&
                   seen >= cutoff;
        }
        if (comparison.op.empty() || (!hasLastReceived && !hasLastUpdated))
            return false;
        boost::posix_time::ptime rowTime;
        if (!row.get(timeField, rowTime) || rowTime.is_not_a_date_time())
            return false;
        if (!comparison.time.is_not_a_date_time())
            return logStatsComparisonFails(comparison.op, rowTime, comparison.time);
        return logStatsComparisonFails(comparison.op, now - rowTime, comparison.age);
    };
    std::erase_if(rows, marked);
    return rows;
}

// ---------------------------------------------------------------------------------------------------------------
// Saving the log source statistics

std::uint32_t DecoderFolder::applyLogSourceStatsSettings(Decoder& decoder)
{
    ConfigNodePtr const enabled = _config->getChildConfig(DecoderNodes::configLogStatsEnabled, false);
    ConfigNodePtr const prune = _config->getChildConfig(DecoderNodes::configLogStatsPruneInterval, false);
    std::uint32_t const pruneInterval = prune ? prune->getUInt32() : 0;
    decoder.enableLogEventSourceStats(enabled && enabled->getBool(), pruneInterval);
    return pruneInterval;
}

void DecoderFolder::startLogSourceStats(Decoder& decoder)
{
    if (_mode != CaptureMode::LOGS)
        return;
    std::uint32_t const pruneInterval = applyLogSourceStatsSettings(decoder);
    ServerManagerPtr const root = getRoot(false);
    ConfigNodePtr const statDir = root ? root->getConfigPath("/sys/config/stat.dir", false) : nullptr;
    if (!statDir)
        return;
    // Saved statistics that cannot be read must not keep the decoder from starting.
    try {
        openLogStatPersistence(decoder, statDir->getValue(), pruneInterval);
    } catch (std::exception const& e) {
        Log::log(LOG_STATS_NODE_MODULE, e);
    }
}

void DecoderFolder::openLogStatPersistence(Decoder& decoder, std::string const& statDirectories,
                                           std::uint32_t pruneInterval)
{
    if (_mode != CaptureMode::LOGS)
        return;
    DbStorageLocations const locations = DbDirectory::parseLocations(statDirectories, "MB", tier::Hot);
    if (locations.empty())
        return;
    auto persistence = std::make_shared<LogStatPersistence>(locations.front().getDirectory().getPathname());
    decoder.setLogEventSourceStats(persistence->getInitial(), pruneInterval);
    std::atomic_store(&_logStatPersistence, std::move(persistence));
}

void DecoderFolder::saveLogStats(Decoder& decoder, bool whenDue)
{
    std::shared_ptr<LogStatPersistence> const persistence = std::atomic_load(&_logStatPersistence);
    if (!persistence || (whenDue && !persistence->isTimeToUpdate()))
        return;
    persistence->update(decoder.getLogEventSourceStats(true, true));
}

void DecoderFolder::closeLogStatPersistence(Decoder* decoder)
{
    std::shared_ptr<LogStatPersistence> const persistence =
        std::atomic_exchange(&_logStatPersistence, std::shared_ptr<LogStatPersistence>());
    if (!persistence || decoder == nullptr)
        return;
    try {
        persistence->update(decoder->getLogEventSourceStats(true, true));
    } catch (std::exception const& e) {
        Log::log(LOG_STATS_NODE_MODULE, e);
    }
}

} // namespace zt
