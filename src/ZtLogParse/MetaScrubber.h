#pragma once

// Every value that log parsing produces passes the parse engine's meta scrubber before it
// becomes meta: empty values and null tokens are dropped, per-event value limits are enforced,
// the parsed part of the log is marked for the post-session scanners, and captured text is typed
// into its variable's format, falling back along the content's chain of variables and ending in
// a "parse.error" value when nothing fits.

#include "ZtLogParse/ParseEngine.h"
#include "ZtLogParse/VariableCallback.h"
#include "ZtLogParse/VariableDefinition.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zt::lumivane {

struct ParseEngine::MappedVariables {
    VariableType const* time = nullptr;
    VariableType const* size = nullptr;
    VariableType const* did = nullptr;
    VariableType const* medium = nullptr;
    VariableType const* deviceDisc = nullptr;
    VariableType const* deviceDiscType = nullptr;
    VariableType const* deviceType = nullptr;
    VariableType const* deviceClass = nullptr;
    VariableType const* eventCat = nullptr;
    VariableType const* eventCatName = nullptr;
    VariableType const* headerId = nullptr;
    VariableType const* msgVid = nullptr;
    VariableType const* msgId = nullptr;
    VariableType const* parseError = nullptr;
    VariableType const* deviceHost = nullptr;
    VariableType const* deviceIp = nullptr;
    VariableType const* deviceIpv6 = nullptr;
    VariableType const* forwardIp = nullptr;
    VariableType const* forwardIpv6 = nullptr;
    VariableType const* lcCid = nullptr;
    VariableType const* lcCtime = nullptr;
    VariableType const* priSeverity = nullptr;
    VariableType const* priFacility = nullptr;
    /// "lc.uuid", "lc.os", "lc.ctype", "lc.estype", "lc.esname", "lc.format" (null when absent).
    std::map<std::string, VariableType const*> context;
    VariableMapBase const* tableMap = nullptr;

    /// Looks the names up in the content's table and gives the scrubber its per-event limits.
    /// A required name the table lacks throws Exception "The required variable '%1%' is not
    /// defined in the content." (module "LogParse", code 1).
    void resolve(VariableMapBase const& table, MetaScrubber& scrubber);
};

class ParseEngine::MetaScrubber : public VariableCallback {
public:
    void setMetaCallbacks(MetaVariableCallbacks* parent) { _parent = parent; }
    void setVariables(MappedVariables const* variables) { _variables = variables; }
    void setSharedState(std::shared_ptr<ScanStateCallbacks> state) { _sharedState = std::move(state); }
    std::shared_ptr<ScanStateCallbacks> const& sharedState() const { return _sharedState; }
    MetaVariableCallbacks* parent() const { return _parent; }
    MappedVariables const* variables() const { return _variables; }

    /// A variable takes at most `limit` values per event (0: none); a second entry for the same
    /// variable replaces the first.
    void addSingletonEntry(uint32_t index, uint16_t limit);
    /// Called before every event.
    void resetSingletons();

    void operator()(VariableType const& variable, CharRange value, CharRange context) override;
    void operator()(VariableType const& variable, std::string const& value) override;
    void operator()(VariableType const& variable, long value) override;
    void operator()(VariableType const& variable, Variant const& value, CharRange context) override;
    void operator()(ScannerType scanner, CharRange range) override;

    /// The whole seconds of a duration text in an integer or floating format; false when the
    /// text is no duration, the seconds do not fit the format or the format is not numeric.
    static bool setDurationVariant(CharRange text, ZtVariantFormat format, Variant& value);

private:
    struct SingletonCount {
        uint16_t limit = 0;
        uint16_t count = 0;
    };

    bool singletonPasses(VariableType const& variable);
    bool prescreen(VariableType const& variable, CharRange text);
    void consume(VariableType const& variable, CharRange context);
    void convert(VariableType const& variable, CharRange value, CharRange context);
    bool trySet(VariableType const& variable, CharRange value, CharRange context);
    void recordError(std::string const& key, std::string const& value);

    std::map<uint32_t, size_t> _singletonIndex;
    std::vector<SingletonCount> _singletons;
    MetaVariableCallbacks* _parent = nullptr;
    MappedVariables const* _variables = nullptr;
    std::shared_ptr<ScanStateCallbacks> _sharedState;
};

} // namespace zt::lumivane
