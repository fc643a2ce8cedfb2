#include "ZtDecoderShared/CorrelateWorkBase.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/TimeUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Rules/Rule.h"
#include "ZtData/Rules/RuleParser.h"
#include "ZtData/Rules/RuleQuote.h"
#include "ZtData/Rules/TokenValues.h"

#include <deque>
#include <map>
#include <set>

namespace zt::modules {

namespace {

constexpr char const* CORRELATE_MODULE = "Correlation";

LanguageKey keyOf(Meta const& meta)
{
    return LanguageKey(meta.getTypeHandle(), LanguageKey::NoValidateTag{});
}

// The identity of a value within its key, for counting distinct values.
std::string identity(Variant const& value)
{
    std::string text;
    appendRuleValue(text, value);
    return text;
}

double amount(Variant const& value)
{
    try {
        return as<double>(value);
    } catch (std::exception const&) {
        return 0;
    }
}

} // namespace

struct Correlator::Correlation {
    struct Entry {
        time_t time;
        std::string associated;
        double amount;
    };
    struct Window {
        std::vector<Variant> values;
        std::deque<Entry> entries;
    };

    std::shared_ptr<CorrelationDefinition const> definition;
    std::unique_ptr<Rule> filter;
    std::vector<LanguageKey> keys;
    CorrelationStats stats;
    std::map<std::string, Window> windows;

    bool passes(Language const& language, std::vector<Meta const*> const& metas) const
    {
        if (!filter) {
            return true;
        }
        TokenValues values(language, 4);
        for (Meta const* meta : metas) {
            if (auto token = language.getToken(keyOf(*meta))) {
                values.add(token->id(), meta->getValue());
            }
        }
        return filter->match(values);
    }

    double measure(Window const& window) const
    {
        switch (definition->correlationType()) {
        case CorrelationDefinition::UniqueCount: {
            std::set<std::string> distinct;
            for (Entry const& entry : window.entries) {
                distinct.insert(entry.associated);
            }
            return double(distinct.size());
        }
        case CorrelationDefinition::Sum: {
            double sum = 0;
            for (Entry const& entry : window.entries) {
                sum += entry.amount;
            }
            return sum;
        }
        case CorrelationDefinition::Count:
        default:
            return double(window.entries.size());
        }
    }
};

Correlator::Correlator() = default;
Correlator::~Correlator() = default;

void Correlator::clear()
{
    _correlations.clear();
}

void Correlator::setLanguage(LanguagePtr language)
{
    _language = std::move(language);
}

size_t Correlator::correlationCount() const
{
    return _correlations.size();
}

void Correlator::addCorrelation(CorrelationDefinition const& definition)
{
    auto correlation = std::make_unique<Correlation>();
    correlation->definition = std::make_shared<CorrelationDefinition const>(definition);
    correlation->keys = definition.instanceKey().keys();
    if (!definition.filterRule().empty()) {
        if (!_language) {
            ThrowException(LogicError(fi18n("Correlation rule %1% has a filter but no language is set",
                                            definition.description()),
                                      CORRELATE_MODULE, 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        try {
            correlation->filter = parseRule(*_language, definition.filterRule());
        } catch (Exception const& e) {
            ThrowException(LogicError(fi18n("Correlation rule %1% has an invalid filter: %2%", definition.description(),
                                            e.message()),
                                      CORRELATE_MODULE, 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
    }
    _correlations.push_back(std::move(correlation));
}

void Correlator::correlate(SessionData const& session, time_t time, std::vector<Meta const*> const& metas,
                           std::vector<CorrelationResult>& results)
{
    results.clear();
    for (auto& correlation : _correlations) {
        CorrelationDefinition const& definition = *correlation->definition;
        ++correlation->stats.sessionsEntered;
        if (!_language || !correlation->passes(*_language, metas)) {
            continue;
        }
        ++correlation->stats.sessionsIn;

        // The instance values: every value of a single key, the first values of a compound key.
        std::vector<std::vector<Variant>> instances;
        if (correlation->keys.size() == 1) {
            std::set<std::string> seen;
            for (Meta const* meta : metas) {
                if (keyOf(*meta) == correlation->keys[0] && seen.insert(identity(meta->getValue())).second) {
                    instances.push_back({meta->getValue()});
                }
            }
        } else {
            std::vector<Variant> pair;
            for (LanguageKey const& key : correlation->keys) {
                auto it = std::find_if(metas.begin(), metas.end(), [&](Meta const* m) { return keyOf(*m) == key; });
                if (it == metas.end()) {
                    break;
                }
                pair.push_back((*it)->getValue());
            }
            if (pair.size() == correlation->keys.size()) {
                instances.push_back(std::move(pair));
            }
        }
        if (instances.empty()) {
            continue;
        }

        std::vector<Correlation::Entry> associated;
        if (definition.associatedKey() == LanguageKey("sessionid")) {
            associated.push_back({time, std::to_string(session.id), 1});
        } else {
            for (Meta const* meta : metas) {
                if (keyOf(*meta) == definition.associatedKey()) {
                    associated.push_back({time, identity(meta->getValue()), amount(meta->getValue())});
                }
            }
        }
        correlation->stats.associatedValuesIn += associated.size();

        for (std::vector<Variant>& values : instances) {
            std::string id;
            for (Variant const& value : values) {
                id += identity(value) + '\n';
            }
            ++correlation->stats.valuesIn;
            Correlation::Window& window = correlation->windows[id];
            if (window.values.empty()) {
                window.values = values;
            }
            window.entries.insert(window.entries.end(), associated.begin(), associated.end());
            while (!window.entries.empty() && window.entries.front().time <= time - definition.window()) {
                window.entries.pop_front();
            }
            if (correlation->measure(window) > double(definition.eventThreshold())) {
                results.push_back(CorrelationResult{correlation->definition, window.values});
                correlation->windows.erase(id);
            }
        }
    }
}

std::string Correlator::statistics() const
{
    std::string text;
    size_t held = 0;
    for (auto const& correlation : _correlations) {
        CorrelationStats const& s = correlation->stats;
        text += "rule: " + correlation->definition->description() + " se: " + std::to_string(s.sessionsEntered) +
                " si: " + std::to_string(s.sessionsIn) + " vi: " + std::to_string(s.valuesIn) +
                " avi: " + std::to_string(s.associatedValuesIn) + " ab: " + std::to_string(s.approximateBytes) + "\n";
        for (auto const& window : correlation->windows) {
            held += window.second.entries.size();
        }
    }
    text += "windowsize: " + std::to_string(held) + "\n";
    return text;
}

CorrelateWorkBase::CorrelateWorkBase() : CorrelateWorkBase(std::make_unique<Correlator>()) {}

CorrelateWorkBase::CorrelateWorkBase(std::unique_ptr<Correlator> correlator) : _correlator(std::move(correlator)) {}

CorrelateWorkBase::~CorrelateWorkBase() = default;

void CorrelateWorkBase::setLanguage(LanguagePtr language)
{
    std::lock_guard<std::mutex> lock(_pendingMutex);
    _language = std::move(language);
}

void CorrelateWorkBase::setCorrelationRules(std::shared_ptr<CorrRules> rules)
{
    std::lock_guard<std::mutex> lock(_pendingMutex);
    _pendingRules = std::move(rules);
}

void CorrelateWorkBase::setStatDump(std::shared_ptr<StatDump> dump)
{
    std::lock_guard<std::mutex> lock(_pendingMutex);
    _statDump = std::move(dump);
}

void CorrelateWorkBase::updateConfig()
{
    std::shared_ptr<CorrRules> pending;
    LanguagePtr language;
    {
        std::lock_guard<std::mutex> lock(_pendingMutex);
        pending = _pendingRules;
        language = _language;
    }
    if (!pending || (pending == _activeRules && language == _correlator->getLanguage())) {
        return;
    }
    _correlator->clear();
    _correlator->setLanguage(language);
    for (CorrelationDefinition const& definition : pending->rules) {
        try {
            _correlator->addCorrelation(definition);
        } catch (Exception const& e) {
            Log::log(LogLevel::Warning, CORRELATE_MODULE, e.message());
        }
    }
    _activeRules = std::move(pending);
}

size_t CorrelateWorkBase::activeRuleCount() const
{
    return _activeRules ? _correlator->correlationCount() : 0;
}

void CorrelateWorkBase::doWork(SessionData const& session, time_t time, std::vector<Meta const*> const& metas)
{
    if (_correlator->getLanguage()) {
        _correlator->correlate(session, time, metas, _results);
    } else {
        _results.clear();
    }
    std::shared_ptr<StatDump> dump;
    {
        std::lock_guard<std::mutex> lock(_pendingMutex);
        dump.swap(_statDump);
    }
    if (dump && *dump) {
        (*dump)(_correlator->statistics());
    }
}

std::string drillQuery(CorrelationResult const& result, time_t time)
{
    CorrelationDefinition const& definition = *result.definition;
    std::string query;
    if (!definition.filterRule().empty()) {
        query += "(" + definition.filterRule() + ") && ";
    }
    query += " time=\"" + ptimeToSimpleString(int64_t(time) - definition.window()) + "\"-\"" +
             ptimeToSimpleString(int64_t(time)) + "\" ";
    std::vector<LanguageKey> const keys = definition.instanceKey().keys();
    for (size_t i = 0; i < keys.size() && i < result.values.size(); ++i) {
        query += " && " + keys[i].getName() + " = ";
        appendRuleValue(query, result.values[i]);
    }
    return query;
}

bool InstanceKeyToMetaVisitor::append(MemPageCollectionV<Meta>& collection, Meta const& meta)
{
    // A longer value lives outside the item and would not travel with the page.
    if (meta.getSize() > ztVariantMaxSize) {
        return false;
    }
    return collection.push_back(meta, MetaMemorySize(meta), true) != nullptr;
}

InstanceKeyToMetaVisitor::InstanceKeyToMetaVisitor(CorrelationResult const& result,
                                                   MemPageCollectionV<Meta>& collection, time_t time)
{
    CorrelationDefinition const& definition = *result.definition;

    Meta drill(0, "corr.drill", 0);
    drill.setValue(std::string_view(drillQuery(result, time)), ztText);
    append(collection, drill);

    Meta medium(0, "medium", 0);
    medium.setValue(uint8_t(33));
    append(collection, medium);

    Meta window(0, "corr.window", 0);
    window.setValue(uint64_t(definition.window()));
    append(collection, window);

    if (!definition.filterRule().empty()) {
        Meta filter(0, "corr.filter", 0);
        filter.setValue(std::string_view(definition.filterRule()), ztText);
        append(collection, filter);
    }

    std::vector<LanguageKey> const keys = definition.instanceKey().keys();
    for (size_t i = 0; i < keys.size() && i < result.values.size(); ++i) {
        Meta key(0, keys[i].getName().c_str(), 0, result.values[i], 0);
        append(collection, key);
    }
}

} // namespace zt::modules
