#pragma once

// Progress and cancellation of a long-running operation, shared by its owner and its workers.
// Flags are polled without locks; texts, the percentage and the result fields sit under one
// recursive mutex so that a derived type may call back into the base while holding it. The progress
// also owns the operation's memory account: containers made through it charge its statistics, so
// one limit caps the memory of one query.

#include "ZtCore/Exception.h"
#include "ZtUtils/InstrumentedAllocator.h"

#include <boost/signals2/signal.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <scoped_allocator>
#include <string>
#include <vector>

namespace zt {

class Field;
class StringParams;

class ProgressCanceledError : public Exception {
public:
    ProgressCanceledError(std::string const& message, std::string const& module) : Exception(message, module, 118) {}
};

class ProgressFinished : public Exception {
public:
    ProgressFinished(std::string const& message, std::string const& module) : Exception(message, module, 140) {}
};

class Progress {
public:
    enum Category { Status = 0, Warning = 1, Offline = 2 };

    using StatsPtr = std::shared_ptr<AllocationStats>;
    template <class T>
    using Allocator = InstrumentedAllocator<std::allocator<T>, StatsPtr>;
    // The result rows of a query, charged to the progress's account.
    using QueryFieldVector = std::vector<Field, Allocator<Field>>;

    // Own statistics without a limit.
    Progress();
    // Takes over the statistics, which must not be empty.
    explicit Progress(StatsPtr stats);
    virtual ~Progress() = default;
    Progress(Progress const&) = delete;
    Progress& operator=(Progress const&) = delete;

    virtual void setFinished(bool finished);
    virtual bool isFinished() const { return _finished.load(std::memory_order_relaxed); }
    virtual void throwIfFinished() const;
    // Stores the reason (also on withdrawal) before the flag, so a worker seeing the flag reads it.
    virtual void setCancel(bool cancel, std::string const& reason);
    virtual bool isCanceled() const { return _canceled.load(std::memory_order_relaxed); }
    virtual std::string getCancelReason() const;
    // Throws ProgressCanceledError when cancelled; with alsoFinished, ProgressFinished when finished.
    virtual void throwIfCanceled(bool alsoFinished) const;
    virtual void setDescription(std::string const& description);
    virtual std::string getDescription() const;
    virtual void setPercentComplete(int percent);
    virtual int getPercentComplete() const;
    virtual void reportWarning(std::string const& text) = 0;

    static std::string toCategoryString(Category category);

    // Sets the percentage from done out of total; total must not be 0.
    template <class T>
    void calcPercent(T done, T total)
    {
        setPercentComplete(static_cast<int>(100.0 * (static_cast<double>(done) / static_cast<double>(total))));
    }

    StatsPtr getAllocationStats() const { return _allocationStats; }

    // Allocators and empty containers on this progress's account; they keep the statistics alive.
    template <class T>
    Allocator<T> getAllocatorFor() const
    {
        return Allocator<T>(_allocationStats);
    }
    template <class T>
    std::vector<T, Allocator<T>> newVectorOf() const
    {
        return std::vector<T, Allocator<T>>(getAllocatorFor<T>());
    }
    // Defined where zt::Field is complete; callers include "ZtUtils/Values/Field.h".
    QueryFieldVector newFieldVector() const;
    template <class K, class V>
    std::map<K, V, std::less<K>, Allocator<std::pair<K const, V>>> newMapOf() const
    {
        return std::map<K, V, std::less<K>, Allocator<std::pair<K const, V>>>(
            getAllocatorFor<std::pair<K const, V>>());
    }

    boost::signals2::signal<void(Progress*)> cancelSignal;
    boost::signals2::signal<void(Progress*)> finishedSignal;

protected:
    mutable boost::recursive_mutex _mutex;

private:
    StatsPtr _allocationStats;
    std::atomic<bool> _finished{false};
    std::atomic<bool> _canceled{false};
    int _percentComplete = 0;
    std::string _description;
    std::string _cancelReason;
};

// A progress whose operation produces result rows: query log, last reported id and identity.
class ResultsProgress : public Progress {
public:
    ResultsProgress();
    explicit ResultsProgress(std::string uuid);
    ResultsProgress(std::string uuid, StatsPtr stats);

    // Delivers one batch of result rows covering ids id1..id2, with the extra parameters, to the
    // owner; the flag is handed through unchanged from the form without ids.
    virtual void sendPartialResults(std::uint64_t id1, std::uint64_t id2, QueryFieldVector const& fields,
                                    bool flag, StringParams const& params) = 0;
    // Computes the batch's id range (smallest non-zero id1, largest id2; an empty batch gets the
    // empty range just behind the last id2 reported), records id2 and sends with ids.
    virtual void sendPartialResults(QueryFieldVector const& fields, bool flag, StringParams const& params);

    void setId2(std::uint64_t id2);
    std::uint64_t getFinalId2() const;
    std::uint64_t getFinalId1() const;
    virtual void setQueryLogging(bool on);
    virtual bool isQueryLogging() const;
    virtual void appendQueryLog(std::string const& line);
    // Adds one "queryLog" parameter per stored line, oldest first; clear then drops the lines.
    virtual void getQueryLogs(StringParams& params, bool clear);
    virtual std::string getRealUser() const;
    virtual void setRealUser(std::string user);
    virtual void reportOfflineDevice(std::string const& device) = 0;
    void setDeviceName(std::string name);
    void setDeviceNameNl(std::string name) { _deviceName = std::move(name); }
    std::string getDevicePath() const;
    std::string getUuidPath() const;
    std::string const& getUuid() const { return _uuid; }

private:
    // Both the list nodes and the characters count against the operation's memory.
    using QueryLogString = std::basic_string<char, std::char_traits<char>, Allocator<char>>;
    using QueryLogList =
        std::list<QueryLogString, std::scoped_allocator_adaptor<Allocator<QueryLogString>>>;

    bool _queryLogging = false;
    QueryLogList _queryLogs;
    std::uint64_t _lastId2 = 0;
    std::string _deviceName;
    std::string _subDevicePath;
    std::string _uuid;
    std::string _subUuidPath;
    std::string _realUser;
};

// For work whose results, warnings and offline reports nobody receives.
class NullResultsProgress : public ResultsProgress {
public:
    NullResultsProgress() = default;
    using ResultsProgress::sendPartialResults;
    void sendPartialResults(std::uint64_t, std::uint64_t, QueryFieldVector const&, bool, StringParams const&) override
    {
    }
    void reportWarning(std::string const&) override {}
    void reportOfflineDevice(std::string const&) override {}
};

} // namespace zt
