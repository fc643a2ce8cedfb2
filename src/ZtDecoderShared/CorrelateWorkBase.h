#pragma once

// The correlation side of the correlate stage: a correlator over the active correlation rules,
// the hand-over of language, rules and statistics requests from other threads, and the meta
// items that describe a correlation result.

#include "ZtData/Language/CorrLang.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtData/Records/SessionHeader.h"
#include "ZtUtils/Threads/MemPageCollection.h"

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zt::modules {

struct CorrelationStats {
    uint64_t sessionsEntered = 0;
    uint64_t sessionsIn = 0;
    uint64_t valuesIn = 0;
    uint64_t associatedValuesIn = 0;
    uint64_t approximateBytes = 0;
};

/// A definition that fired, and the instance key value (two for a compound key) it fired for.
struct CorrelationResult {
    std::shared_ptr<CorrelationDefinition const> definition;
    std::vector<Variant> values;
};

/// Counts, per definition and instance key value, the associated values of the sessions that
/// pass the definition's filter within its sliding window, and yields a result when the count
/// (distinct values, sum, or values) passes the threshold; that instance then starts over.
class Correlator {
public:
    Correlator();
    virtual ~Correlator();

    virtual void clear();
    virtual void setLanguage(LanguagePtr language);
    LanguagePtr const& getLanguage() const { return _language; }
    /// Throws zt::LogicError when the definition's filter does not compile.
    virtual void addCorrelation(CorrelationDefinition const& definition);
    /// Replaces `results` with the results of this session.
    virtual void correlate(SessionData const& session, time_t time, std::vector<Meta const*> const& metas,
                           std::vector<CorrelationResult>& results);
    /// One "rule: ..." line per correlation, then "windowsize: " and the values held.
    virtual std::string statistics() const;
    size_t correlationCount() const;

private:
    struct Correlation;
    LanguagePtr _language;
    std::vector<std::unique_ptr<Correlation>> _correlations;
};

class CorrelateWorkBase {
public:
    using StatDump = std::function<void(std::string const&)>;
    using Results = std::vector<CorrelationResult>;

    CorrelateWorkBase();
    /// With another correlator (tests script their results this way).
    explicit CorrelateWorkBase(std::unique_ptr<Correlator> correlator);
    virtual ~CorrelateWorkBase();

    // Any thread: stored for the stage's thread, which takes them up at its next sync or pass.
    void setLanguage(LanguagePtr language);
    void setCorrelationRules(std::shared_ptr<CorrRules> rules);
    void setStatDump(std::shared_ptr<StatDump> dump);

    /// Stage thread: rebuilds the correlator when the stored rules or language differ from those
    /// in use. A definition the correlator refuses is logged and left out.
    void updateConfig();
    size_t activeRuleCount() const;
    /// Stage thread: correlates the session (once a language is set), then answers a pending
    /// statistics request.
    void doWork(SessionData const& session, time_t time, std::vector<Meta const*> const& metas);
    Results::const_iterator resultBegin() const { return _results.begin(); }
    Results::const_iterator resultEnd() const { return _results.end(); }

private:
    std::unique_ptr<Correlator> _correlator;
    mutable std::mutex _pendingMutex;
    LanguagePtr _language;
    std::shared_ptr<CorrRules> _pendingRules;
    std::shared_ptr<StatDump> _statDump;
    std::shared_ptr<CorrRules> _activeRules;
    Results _results;
};

/// The drill-down query of a result: the filter (in parentheses, so that its own "||" stays
/// inside), the window ending at `time`, and one clause per instance key with its value quoted
/// as the rule grammar reads it.
std::string drillQuery(CorrelationResult const& result, time_t time);

/// Appends the meta items of a result: "corr.drill", "medium" 33, "corr.window", "corr.filter"
/// (with a filter only) and the instance key items. An item whose value does not fit a page
/// entry (over 256 bytes) is left out.
class InstanceKeyToMetaVisitor {
public:
    InstanceKeyToMetaVisitor(CorrelationResult const& result, MemPageCollectionV<Meta>& collection, time_t time);

    /// Appends one item; false when its value is too long for a page entry. Throws the
    /// collection's PoolException when no page comes.
    static bool append(MemPageCollectionV<Meta>& collection, Meta const& meta);
};

} // namespace zt::modules
