#include "ZtUtils/Progress.h"

#include "ZtCore/Assert.h"
#include "ZtCore/StringParams.h"
#include "ZtUtils/Values/Field.h"

#include <algorithm>
#include <mutex>

namespace zt {

namespace {

std::string joinPath(std::string const& base, std::string const& sub)
{
    if (!base.empty() && !sub.empty())
        return base + "/" + sub;
    return sub.empty() ? base : sub;
}

} // namespace

Progress::Progress() : Progress(std::make_shared<AllocationStats>()) {}

Progress::Progress(StatsPtr stats) : _allocationStats(std::move(stats))
{
    ZtAssert(_allocationStats != nullptr);
}

Progress::QueryFieldVector Progress::newFieldVector() const
{
    return newVectorOf<Field>();
}

void Progress::setFinished(bool finished)
{
    _finished.store(finished, std::memory_order_relaxed);
    if (finished)
        finishedSignal(this);
}

void Progress::throwIfFinished() const
{
    if (isFinished())
        ThrowException(ProgressFinished("", ""), __PRETTY_FUNCTION__, __LINE__);
}

void Progress::setCancel(bool cancel, std::string const& reason)
{
    {
        std::lock_guard<boost::recursive_mutex> guard(_mutex);
        _cancelReason = reason;
    }
    _canceled.store(cancel, std::memory_order_relaxed);
    if (cancel)
        cancelSignal(this);
}

std::string Progress::getCancelReason() const
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    return _cancelReason;
}

void Progress::throwIfCanceled(bool alsoFinished) const
{
    if (isCanceled()) {
        std::string reason = getCancelReason();
        if (reason.empty())
            reason = "Canceled";
        ThrowException(ProgressCanceledError(reason, ""), __PRETTY_FUNCTION__, __LINE__);
    }
    if (alsoFinished)
        throwIfFinished();
}

void Progress::setDescription(std::string const& description)
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    _description = description;
}

std::string Progress::getDescription() const
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    return _description;
}

void Progress::setPercentComplete(int percent)
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    _percentComplete = percent;
}

int Progress::getPercentComplete() const
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    return _percentComplete;
}

std::string Progress::toCategoryString(Category category)
{
    switch (static_cast<int>(category)) {
    case Warning:
        return "warning";
    case Offline:
        return "offline";
    default:
        return "status";
    }
}

ResultsProgress::ResultsProgress() : _queryLogs(getAllocatorFor<QueryLogString>()) {}

ResultsProgress::ResultsProgress(std::string uuid)
    : _queryLogs(getAllocatorFor<QueryLogString>()), _uuid(std::move(uuid))
{
}

ResultsProgress::ResultsProgress(std::string uuid, StatsPtr stats)
    : Progress(std::move(stats)), _queryLogs(getAllocatorFor<QueryLogString>()), _uuid(std::move(uuid))
{
}

void ResultsProgress::sendPartialResults(QueryFieldVector const& fields, bool flag, StringParams const& params)
{
    std::uint64_t id1 = 0;
    std::uint64_t id2 = 0;
    for (Field const& field : fields) {
        // The lowest non-zero id1: a row without one neither pins the minimum nor resets it.
        if (field.getId1() != 0 && (id1 == 0 || field.getId1() < id1))
            id1 = field.getId1();
        id2 = std::max(field.getId2(), id2);
    }
    setId2(id2);
    if (fields.empty()) {
        std::lock_guard<boost::recursive_mutex> guard(_mutex);
        id2 = _lastId2;
        id1 = id2 + 1;
    }
    sendPartialResults(id1, id2, fields, flag, params);
}

void ResultsProgress::setId2(std::uint64_t id2)
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    _lastId2 = std::max(_lastId2, id2);
}

std::uint64_t ResultsProgress::getFinalId2() const
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    return _lastId2;
}

std::uint64_t ResultsProgress::getFinalId1() const
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    return _lastId2 + 1;
}

void ResultsProgress::setQueryLogging(bool on)
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    _queryLogging = on;
}

bool ResultsProgress::isQueryLogging() const
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    return _queryLogging;
}

void ResultsProgress::appendQueryLog(std::string const& line)
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    if (_queryLogging)
        _queryLogs.emplace_back(line.data(), line.size());
}

void ResultsProgress::getQueryLogs(StringParams& params, bool clear)
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    for (auto const& line : _queryLogs)
        params.add("queryLog", std::string(line.data(), line.size()));
    if (clear)
        _queryLogs.clear();
}

std::string ResultsProgress::getRealUser() const
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    return _realUser;
}

void ResultsProgress::setRealUser(std::string user)
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    _realUser = std::move(user);
}

void ResultsProgress::setDeviceName(std::string name)
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    setDeviceNameNl(std::move(name));
}

std::string ResultsProgress::getDevicePath() const
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    return joinPath(_deviceName, _subDevicePath);
}

std::string ResultsProgress::getUuidPath() const
{
    std::lock_guard<boost::recursive_mutex> guard(_mutex);
    return joinPath(_uuid, _subUuidPath);
}

} // namespace zt
