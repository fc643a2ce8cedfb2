#pragma once

// Progress and cancellation of a long-running operation, shared by its owner and its workers.
// Flags are polled without locks; texts, the percentage and the result fields sit under one
// recursive mutex so that a derived type may call back into the base while holding it.

#include "ZtCore/Exception.h"

#include <boost/signals2/signal.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

namespace zt {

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

    Progress() = default;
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

    boost::signals2::signal<void(Progress*)> cancelSignal;
    boost::signals2::signal<void(Progress*)> finishedSignal;

protected:
    mutable boost::recursive_mutex _mutex;

private:
    std::atomic<bool> _finished{false};
    std::atomic<bool> _canceled{false};
    int _percentComplete = 0;
    std::string _description;
    std::string _cancelReason;
};

// A progress whose operation produces result rows: query log, last reported id and identity.
class ResultsProgress : public Progress {
public:
    ResultsProgress() = default;
    explicit ResultsProgress(std::string uuid) : _uuid(std::move(uuid)) {}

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
    bool _queryLogging = false;
    std::list<std::string> _queryLogs;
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
    void reportWarning(std::string const&) override {}
    void reportOfflineDevice(std::string const&) override {}
};

} // namespace zt
