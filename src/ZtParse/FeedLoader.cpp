#include "ZtParse/FeedLoader.h"

#include "ZtParse/CommaList.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace zt {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> metaKeys(std::string const& list, std::vector<std::string> defaults)
{
    std::vector<std::string> keys = splitCommaList(list);
    return keys.empty() ? defaults : keys;
}

} // namespace

FeedLoader::FeedLoader(std::string const& parsersDirectory)
    : _directory((fs::path(parsersDirectory) / "feeds").string())
{
}

FeedLoader::~FeedLoader() { stop(false); }

void FeedLoader::start()
{
    std::unique_lock lock(_lock);
    if (_thread.joinable()) {
        return;
    }
    _stopRequested = false;
    _thread = std::thread([this] { run(); });
}

void FeedLoader::stop(bool noJoin)
{
    std::thread thread;
    {
        std::unique_lock lock(_lock);
        if (!_thread.joinable()) {
            return;
        }
        _stopRequested = true;
        thread = std::move(_thread);
    }
    _wake.notify_all();
    if (noJoin) {
        thread.detach();
    } else {
        thread.join();
    }
}

bool FeedLoader::running() const
{
    std::unique_lock lock(_lock);
    return _thread.joinable();
}

void FeedLoader::run()
{
    std::unique_lock lock(_lock);
    while (!_stopRequested) {
        _wake.wait_for(lock, std::chrono::seconds(_waitTime),
                       [this] { return _stopRequested || _reloadRequested || _notified; });
        if (_stopRequested) {
            break;
        }
        _reloadRequested = false;
        _notified = false;
        lock.unlock();
        try {
            load(true);
        } catch (std::exception const& e) {
            Log::log("Feeds", e);
        }
        lock.lock();
    }
}

void FeedLoader::loadData()
{
    {
        std::unique_lock lock(_lock);
        _loaded.clear();
    }
    load(false);
}

void FeedLoader::load(bool announceRemoved)
{
    std::vector<std::shared_ptr<LookupData>> found;
    std::vector<FeedStats> stats;
    std::error_code error;
    if (fs::is_directory(_directory, error)) {
        std::vector<fs::path> files;
        for (auto const& entry : fs::directory_iterator(_directory, error)) {
            if (entry.path().extension() == ".feed") {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        std::unique_lock lock(_lock);
        for (auto const& file : files) {
            std::string const name = file.stem().string();
            if (_disabled.count(name) != 0) {
                continue;
            }
            found.push_back(std::make_shared<LookupData>(LookupData{name, file.filename().string()}));
            FeedStats s;
            s.fileName = file.filename().string();
            s.name = name;
            s.loaded = true;
            s.loadTime = boost::posix_time::second_clock::universal_time();
            s.bytes = fs::file_size(file, error);
            s.indexKeys = {"ip.src", "ip.dst"};
            stats.push_back(std::move(s));
        }
    }
    std::vector<std::shared_ptr<LookupData>> removed;
    {
        std::unique_lock lock(_lock);
        for (auto const& old : _loaded) {
            bool still = std::any_of(found.begin(), found.end(), [&](auto const& l) { return l->name == old->name; });
            if (!still) {
                removed.push_back(old);
            }
        }
        _loaded = found;
        _stats = std::move(stats);
        _statsChanged = true;
    }
    if (announceRemoved) {
        for (auto const& lookup : removed) {
            announce(_removed, lookup);
        }
    }
    for (auto const& lookup : found) {
        announce(_added, lookup);
    }
}

void FeedLoader::announce(std::vector<Notification> const& to, std::shared_ptr<LookupData> const& lookup)
{
    std::vector<Notification> callbacks;
    {
        std::unique_lock lock(_notificationLock);
        callbacks = to;
    }
    for (auto const& callback : callbacks) {
        try {
            callback(lookup);
        } catch (std::exception const& e) {
            Log::log("Feeds", e);
        }
    }
}

void FeedLoader::reloadData(bool full)
{
    {
        std::unique_lock lock(_lock);
        _reloadRequested = full;
        _notified = true;
    }
    _wake.notify_all();
}

std::shared_ptr<FeedsReload> FeedLoader::getReloadData(uint64_t /*works*/) const
{
    auto reload = std::make_shared<FeedsReload>();
    std::unique_lock lock(_lock);
    reload->lookups = _loaded;
    return reload;
}

void FeedLoader::notify()
{
    {
        std::unique_lock lock(_lock);
        _notified = true;
    }
    _wake.notify_all();
}

void FeedLoader::setWaitTime(uint32_t seconds)
{
    std::unique_lock lock(_lock);
    _waitTime = seconds == 0 ? WAIT_FOREVER : seconds;
}

uint32_t FeedLoader::getWaitTime() const
{
    std::unique_lock lock(_lock);
    return _waitTime;
}

void FeedLoader::setDisabledFeeds(std::string const& feeds)
{
    std::unique_lock lock(_lock);
    _disabled.clear();
    for (auto const& name : splitCommaList(feeds)) {
        _disabled.insert(name);
    }
}

void FeedLoader::forceMetaCallbacks(std::string const& ipv4Keys, std::string const& ipv6Keys)
{
    std::unique_lock lock(_lock);
    _ipv4Keys = metaKeys(ipv4Keys, {"ip.src", "ip.dst"});
    _ipv6Keys = metaKeys(ipv6Keys, {"ipv6.src", "ipv6.dst"});
}

std::vector<std::string> FeedLoader::ipv4Keys() const
{
    std::unique_lock lock(_lock);
    return _ipv4Keys;
}

std::vector<std::string> FeedLoader::ipv6Keys() const
{
    std::unique_lock lock(_lock);
    return _ipv6Keys;
}

void FeedLoader::enableFeed(std::string const& name, std::string& message)
{
    std::unique_lock lock(_lock);
    _disabled.erase(name);
    message = fi18n("%1% is now flagged to be enabled.", name);
}

void FeedLoader::disableFeed(std::string const& name, std::string& message)
{
    std::unique_lock lock(_lock);
    _disabled.insert(name);
    message = fi18n("%1% is flagged to be disabled.", name);
}

bool FeedLoader::removeFeed(std::string const& name, std::string& message)
{
    fs::path const file(name);
    if (file.extension() != ".feed" || file.filename() != file) {
        message = fi18n("Can only remove binary feed files (.feed)");
        return false;
    }
    std::error_code error;
    fs::path const path = fs::path(_directory) / file;
    if (!fs::remove(path, error)) {
        message = fi18n("Could not remove feed %1%: file not found", name);
        return false;
    }
    fs::path meta = path;
    meta.replace_extension(".feedmeta");
    fs::remove(meta, error);
    return true;
}

bool FeedLoader::getFeedStats(FeedStatsList& list)
{
    std::unique_lock lock(_lock);
    if (!_statsChanged) {
        return false;
    }
    _statsChanged = false;
    list.feeds = _stats;
    return true;
}

void FeedLoader::addFeedAddedNotification(Notification notification)
{
    std::unique_lock lock(_notificationLock);
    _added.push_back(std::move(notification));
}

void FeedLoader::addFeedRemovedNotification(Notification notification)
{
    std::unique_lock lock(_notificationLock);
    _removed.push_back(std::move(notification));
}

} // namespace zt
