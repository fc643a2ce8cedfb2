#pragma once

// What stops a write stage after a database error: the error kept for whoever asks, a failure
// log entry when it happens, and the count of what was not stored since, logged as it grows.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace zt {

class WriteStop {
public:
    /// The two message ids: the stop (with the error as %1%) and the count (%1%).
    WriteStop(char const* stoppedMessage, char const* unwrittenMessage)
        : _stoppedMessage(stoppedMessage), _unwrittenMessage(unwrittenMessage)
    {
    }

    bool stopped() const { return _stopped; }
    /// Keeps the first error's text and logs it.
    void stop(std::string const& reason);
    std::string error() const;

    void addUnwritten(uint64_t count) { _unwritten += count; }
    uint64_t unwritten() const { return _unwritten; }
    /// Logs what was not stored since the last call; from the stage's sync.
    void logUnwritten();

private:
    char const* _stoppedMessage;
    char const* _unwrittenMessage;
    std::atomic<bool> _stopped{false};
    std::atomic<uint64_t> _unwritten{0};
    uint64_t _logged = 0;
    mutable std::mutex _mutex;
    std::string _error;
};

} // namespace zt
