#pragma once

// Loads the feeds of the feeds directory below the parsers directory and announces every
// loaded, updated or removed feed. A feed is a ".feed" file; its ".feedmeta" file goes with it.

#include "ZtParse/FeedStatsList.h"
#include "ZtParse/FeedsReload.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zt {

class FeedLoader {
public:
    using Notification = std::function<void(std::shared_ptr<LookupData>)>;
    static constexpr uint32_t WAIT_FOREVER = 31556926;

    explicit FeedLoader(std::string const& parsersDirectory);
    ~FeedLoader();
    FeedLoader(FeedLoader const&) = delete;
    FeedLoader& operator=(FeedLoader const&) = delete;

    std::string const& feedsDirectory() const { return _directory; }
    void start();
    void stop(bool noJoin);
    bool running() const;
    /// Forgets the loaded feeds and loads all of them on the calling thread.
    void loadData();
    /// Asks the loader's thread for a full reload.
    void reloadData(bool full);
    std::shared_ptr<FeedsReload> getReloadData(uint64_t works) const;
    void notify();
    void setWaitTime(uint32_t seconds);
    uint32_t getWaitTime() const;
    void setDisabledFeeds(std::string const& feeds);
    void forceMetaCallbacks(std::string const& ipv4Keys, std::string const& ipv6Keys);
    std::vector<std::string> ipv4Keys() const;
    std::vector<std::string> ipv6Keys() const;
    void enableFeed(std::string const& name, std::string& message);
    void disableFeed(std::string const& name, std::string& message);
    bool removeFeed(std::string const& name, std::string& message);
    /// Refills the list when the statistics changed since last asked.
    bool getFeedStats(FeedStatsList& list);
    void addFeedAddedNotification(Notification notification);
    void addFeedRemovedNotification(Notification notification);

private:
    void run();
    void load(bool announceRemoved);
    void announce(std::vector<Notification> const& to, std::shared_ptr<LookupData> const& lookup);

    std::string _directory;
    mutable std::mutex _lock;
    std::condition_variable _wake;
    std::thread _thread;
    bool _stopRequested = false;
    bool _reloadRequested = false;
    bool _notified = false;
    uint32_t _waitTime = WAIT_FOREVER;
    std::set<std::string> _disabled;
    std::vector<std::string> _ipv4Keys{"ip.src", "ip.dst"};
    std::vector<std::string> _ipv6Keys{"ipv6.src", "ipv6.dst"};
    std::vector<std::shared_ptr<LookupData>> _loaded;
    std::vector<FeedStats> _stats;
    bool _statsChanged = false;
    std::mutex _notificationLock;
    std::vector<Notification> _added;
    std::vector<Notification> _removed;
};

} // namespace zt
