#pragma once

// The least index of a data collection, until the index engine lands: one reusable update per
// engine, built from a session and its persisted meta (hints, ids, times, the values of the
// indexed keys), and an engine that applies each update to an in-memory value index.

#include "ZtData/Language/LanguageKey.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zt {

class Language;
class Meta;
class SessionData;

/// The span of sessions a hint covers.
struct SmallHint {
    uint64_t id1 = 0;
    uint64_t id2 = 0;
    uint64_t sessions = 0;
};

struct Hint : SmallHint {
    uint64_t size = 0;
    uint64_t packets = 0;

    Hint() = default;
    Hint(uint64_t id1, uint64_t id2, uint64_t sessions, uint64_t size, uint64_t packets);
    /// Stores the values only for a valid span (both ids set, id2 >= id1); clears otherwise.
    void set(uint64_t id1, uint64_t id2, uint64_t sessions, uint64_t size, uint64_t packets);
    void clear();
};

class IndexUpdateHints {
public:
    void add(SessionData const& session);
    void setTime(int64_t time);
    uint64_t sessions() const { return _hints.size(); }
    std::vector<Hint> const& hints() const { return _hints; }
    std::vector<uint32_t> const& minutes() const { return _minutes; }
    void clear();

private:
    std::vector<Hint> _hints;
    std::vector<uint32_t> _minutes;
    uint32_t _minute = 0;
};

/// The values one key receives in one update, each with the hint offset of its session.
class IndexUpdatePackage {
public:
    IndexUpdatePackage(LanguageKey key, bool ngram, uint32_t minLength, uint32_t maxLength);

    LanguageKey const& getKey() const { return _key; }
    bool isNGram() const { return _ngram; }
    uint32_t getMinLength() const { return _minLength; }
    uint32_t getMaxLength() const { return _maxLength; }
    bool getHaveSessions() const { return _haveSessions; }
    /// The time cut to the whole minute; returns (values added, bytes added).
    std::pair<uint32_t, uint32_t> addTime(Meta const& meta, uint64_t hintOffset);
    std::pair<uint32_t, uint32_t> addMeta(Meta const& meta, uint64_t hintOffset);
    std::vector<std::pair<std::string, uint64_t>> const& values() const { return _values; }
    /// Whether the update lists the package among those it touched.
    bool isListed() const { return _listed; }
    void setListed() { _listed = true; }
    void reset();

private:
    LanguageKey _key;
    bool _ngram;
    uint32_t _minLength;
    uint32_t _maxLength;
    bool _haveSessions = false;
    bool _listed = false;
    std::vector<std::pair<std::string, uint64_t>> _values;
};

class IndexUpdate {
public:
    /// One package per key whose index level is above 1, plus an n-gram package for n-gram keys;
    /// time-only when `time` is the only package.
    void setLanguage(Language const& language);
    /// Adds the session with its persisted items in order (the "sessionid" item first, then the
    /// time item); a session without them is logged and left out.
    void add(SessionData const& session, std::vector<Meta const*> const& persisted);
    void reset();
    /// Whether a text value fits the package's maximum length.
    bool checkMaxLen(IndexUpdatePackage const& package, Meta const& meta) const;

    uint64_t firstSession() const { return _firstSession; }
    uint64_t lastSession() const { return _lastSession; }
    uint64_t firstMeta() const { return _firstMeta; }
    uint64_t lastMeta() const { return _lastMeta; }
    int64_t firstTime() const { return _firstTime; }
    int64_t lastTime() const { return _lastTime; }
    uint64_t totalSize() const { return _totalSize; }
    bool timeOnly() const { return _timeOnly; }
    IndexUpdateHints const& hints() const { return _hints; }
    std::vector<IndexUpdatePackage*> const& touched() const { return _touched; }
    uint64_t sessions() const { return _hints.sessions(); }

private:
    void touch(IndexUpdatePackage& package, Meta const* meta);

    IndexUpdateHints _hints;
    uint64_t _firstSession = 0;
    uint64_t _lastSession = 0;
    uint64_t _firstMeta = 0;
    uint64_t _lastMeta = 0;
    int64_t _firstTime = 0;
    int64_t _lastTime = 0;
    uint64_t _totalSize = 0;
    std::multimap<LanguageKey, IndexUpdatePackage> _packages;
    std::vector<IndexUpdatePackage*> _touched;
    uint32_t _totalValues = 0;
    uint32_t _totalBytes = 0;
    bool _timeOnly = false;
};

/// The index of one collection: key and value to the sessions that carry it.
class MetaIndexEngine {
public:
    explicit MetaIndexEngine(Language const& language);
    virtual ~MetaIndexEngine();

    /// Adds the session to the engine's update, applies it and resets it; nothing for no items.
    void update(SessionData const& session, std::vector<Meta const*> const& persisted);
    virtual void update(IndexUpdate const& update);
    /// Keeps the index; the least engine has nothing on disk and only logs.
    virtual void save(bool flush, uint64_t sessions);

    /// The sessions indexed under the key's value (its text form).
    std::set<uint64_t> sessionsFor(LanguageKey const& key, std::string const& value) const;
    uint64_t sessionsSinceSave() const;
    uint64_t lastSession() const;

private:
    IndexUpdate _update;
    mutable std::mutex _mutex;
    std::map<LanguageKey, std::map<std::string, std::set<uint64_t>>> _values;
    uint64_t _sessionsSinceSave = 0;
    uint64_t _lastSession = 0;
};

using MetaIndexEnginePtr = std::shared_ptr<MetaIndexEngine>;

/// True when the item holds a time; otherwise logs that the session is not indexed.
bool isMetaTime(uint64_t sessionId, Meta const& meta);
void logUpdateFailure(std::string const& text);

} // namespace zt
