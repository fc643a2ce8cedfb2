#pragma once

// The statistics history of the service: on every statistics tick the values of the registered
// statistic nodes are taken as one snapshot and appended to a rolling store (files named after the
// owner, e.g. stats-000000001.statsdb). A snapshot holds only the values that changed since the
// previous one, and all of them every five minutes. Without a configured location it stays closed:
// registrations are kept, nothing is written and queries are refused.

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt {

class ServerNode;
class StringParams;
class PatternMatch;
namespace net {
class Message;
}

class StatDatabase {
public:
    static constexpr std::uint32_t STORE_MAGIC = 0x704CBADD;
    static constexpr std::uint32_t STORE_VERSION = 1;
    static constexpr std::uint32_t FILE_MAX_MEGABYTES = 128;
    // Records read per store call while answering a query, and the values a query may return.
    static constexpr std::uint32_t QUERY_BATCH = 30;
    static constexpr std::uint64_t MAX_QUERY_VALUES = 10000000;

    StatDatabase();
    ~StatDatabase();
    StatDatabase(StatDatabase const&) = delete;
    StatDatabase& operator=(StatDatabase const&) = delete;

    // Keeps the settings and opens; false (closed) without a location or when opening fails.
    bool init(std::string const& location, std::string const& compression, std::string const& folder,
              std::string const& name, std::string const& extension);
    bool open();
    void deinit();
    bool isOpen() const;
    // "open" or "closed".
    std::string status() const { return isOpen() ? "open" : "closed"; }

    void setCompression(std::string const& name);
    // A new directory list (the location setting's text); false while closed.
    bool setLocation(std::string const& location);
    void setExclude(std::vector<std::string> const& patterns);
    void setTraceLogging(bool on) { _traceLogging = on; }

    // Registrations; the callers hold the server manager's handle mutex.
    void insertHandle(std::uint32_t handle, std::shared_ptr<ServerNode> const& node);
    void removeHandle(std::uint32_t handle);
    void removeAllHandles();
    bool isWritingToStatDb(std::shared_ptr<ServerNode> const& node) const;

    // One snapshot: the values are read while the caller holds the tree and handle mutexes
    // (`collect`), and appended to the store after it released them (`append`).
    class Pending;
    struct PendingDeleter {
        void operator()(Pending* pending) const;
    };
    using PendingPtr = std::unique_ptr<Pending, PendingDeleter>;
    PendingPtr collect(boost::posix_time::ptime const& now);
    void append(PendingPtr pending);
    // Both steps at once, for a caller that holds no tree lock.
    void write(boost::posix_time::ptime const& now);

    // The history query of "statHist": bounds without times, else rows of values.
    void statHist(StringParams const& params, net::Message& reply);

private:
    struct Entry {
        std::weak_ptr<ServerNode> node;
        bool write = false;
    };
    struct Store;

    void removeDeadHandles();

    std::map<std::uint32_t, Entry> _handles;
    std::unique_ptr<Store> _store;
    std::vector<std::shared_ptr<PatternMatch>> _exclude;
    std::uint8_t _lastResetMinute = 255;
    std::string _location;
    std::string _compression;
    std::string _folder;
    std::string _name;
    std::string _extension;
    bool _traceLogging = false;
};

} // namespace zt
