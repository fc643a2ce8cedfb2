#pragma once

// Which devices' headers match an event. The shared header group holds the compiled headers of all
// device files in load order, the header token list and the discovery settings; each parse thread
// owns a HeaderGroup that keeps the current event's matches (at most one per device file) and finds
// them either directed (the caller names the devices) or lexically (driven by literal reports).

#include "ZtLogParse/ConfidenceMatch.h"
#include "ZtLogParse/Group.h"
#include "ZtLogParse/ParseTraceLogger.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zt::lumivane {

class ParseFile;

class SharedHeaderGroup : public SharedLexGroup {
public:
    // Compiles a header of a device file (order: its 1-based position in the file). A header without
    // a message-id function, or whose content does not end with the payload, is refused with a
    // ContentException. Headers of a file that does not take part in discovery, or whose definition
    // says "false", are matched in directed mode only.
    void add(std::string const& fileName, std::uint64_t order, MessageDefinition* definition);
    // A file that contributed no header keeps its group number.
    void skipFile(std::string const& fileName);
    void initialize();

    bool getGroupId(CharRange const& name, std::size_t& group) const;
    // The positions [first, end) of the device's patterns; empty when it has none.
    std::pair<std::size_t, std::size_t> getPatternRange(CharRange const& name) const;
    std::size_t size() const { return _patterns.size(); }
    std::size_t fileCount() const { return _fileNames.size(); }
    std::vector<StringRange> const& getTokens() const { return _tokens; }
    // The number of headers of the file with that group number.
    std::size_t headerCount(std::size_t group) const;

    void setThresholdPercent(std::uint32_t percent) { _thresholdPercent = std::min<std::uint32_t>(percent, 99); }
    void setThresholdMinimum(std::uint32_t minimum) { _thresholdMinimum = minimum; }
    void setPrioritizationThreshold(std::uint32_t threshold) { _prioritizationThreshold = threshold; }
    void setDynamicMappingMinutes(std::uint32_t minutes) { _contentMappingTimeout = std::uint64_t(minutes) * 60; }
    std::uint32_t thresholdPercent() const { return _thresholdPercent; }
    std::uint32_t thresholdMinimum() const { return _thresholdMinimum; }
    bool thresholdEnabled() const { return _thresholdPercent != 0; }
    std::uint32_t prioritizationThreshold() const { return _prioritizationThreshold; }
    std::uint64_t contentMappingTimeout() const { return _contentMappingTimeout; }

private:
    std::vector<std::string> _fileNames;
    std::vector<std::size_t> _headerCounts;
    std::vector<StringRange> _tokens;
    std::uint32_t _thresholdPercent = 0;
    std::uint32_t _thresholdMinimum = 0;
    std::uint32_t _prioritizationThreshold = 0;
    std::uint64_t _contentMappingTimeout = 0;
};

class HeaderGroup : public LexGroup {
public:
    struct Match {
        Match(LexPatternState* s, std::size_t p, std::shared_ptr<Group> g = {}) : state(s), path(p), group(std::move(g)) {}

        bool validate(CharRange const& data)
        {
            if (!validated)
                validated = state->validateVarTypes(path, data);
            return *validated;
        }
        bool invalid() const { return validated && !*validated; }
        void setValid(bool valid) { validated = valid; }
        LexPattern const& pattern() const { return *state->getPattern(); }
        MessageDefinition const* definition() const { return state->getDefinition(); }

        LexPatternState* state;
        std::size_t path;
        std::shared_ptr<Group> group;
        std::optional<bool> validated;
    };

    class HeaderMatchResult {
    public:
        HeaderMatchResult() = default;
        static HeaderMatchResult makeResult(bool matched, bool cef)
        {
            HeaderMatchResult result;
            result._matched = matched;
            result._cef = cef;
            result._lexed = !matched;
            return result;
        }
        static HeaderMatchResult makeCefMatch(bool matched) { return makeResult(matched, matched); }
        static HeaderMatchResult makeHeaderMatch(bool matched) { return makeResult(matched, false); }

        bool matched() const { return _matched; }
        bool isLexed() const { return _lexed; }
        bool isCef() const { return _matched && _cef; }

    private:
        bool _matched = false;
        bool _cef = false;
        bool _lexed = true;
    };

    enum HeaderMatchType { DeviceListMatch = 0, MessageIdMatch = 1, MappedDeviceMatch = 2, NoMatch = 3 };
    using HeaderSearchResult = std::tuple<HeaderMatchType, std::string, bool, std::shared_ptr<Group>>;
    using AllHeaderMatches = HeaderPrioritySetMap;

    static constexpr std::uint64_t UNSET = std::numeric_limits<std::uint64_t>::max();

    // With its own trace logger, off.
    HeaderGroup();
    explicit HeaderGroup(ParseTraceLogger& trace);
    HeaderGroup(HeaderGroup const&) = delete;
    HeaderGroup& operator=(HeaderGroup const&) = delete;

    // `shareRuns` off makes every header wait for each of its literals itself (the results are the
    // same; tests compare both).
    void initialize(std::shared_ptr<SharedHeaderGroup const> shared, bool shareRuns = true);

    HeaderSearchResult findHeaderMatch(MessageGroups const& groups, CharRange const& deviceList,
                                       CharRange const& messageId, std::vector<std::string> const& mappedDevices,
                                       TZVariant const& timezone, bool cef);
    HeaderMatchResult findDeviceMatch(MessageGroups const& groups, CharRange const& device, bool cef,
                                      std::string& deviceName, TZVariant const& timezone);
    bool findCefDeviceMatch(MessageGroups const& groups, std::string& deviceName);
    void processLexicalMatches(MessageGroups const& groups, bool final);

    std::deque<Match>& matches() { return _patternMatches; }
    std::deque<Match> const& matches() const { return _patternMatches; }
    AllHeaderMatches const& getAllHeaderMatches() const { return _allHeaderMatches; }
    std::vector<StringRange> const& getTokens() const { return _shared->getTokens(); }
    std::uint64_t contentMappingTimeout() const { return _shared->contentMappingTimeout(); }
    bool contentMappingEnabled() const { return contentMappingTimeout() != 0; }
    SharedHeaderGroup const& shared() const { return *_shared; }
    ParseTraceLogger& trace() { return *_trace; }

    // Thresholds and ranking of the event's matches.
    void resetHeaderState();
    bool adjustDynamicThreshold(std::uint16_t matchPriority);
    void processThresholds();
    void sortMatch();
    bool filterMatch(std::string const& name, bool byMessageId);
    std::string prioritizeMatches(CharRange const& deviceList, std::vector<std::string> const& preferred,
                                  std::string const& deviceType, bool dropOthers);
    void invalidateConfidenceMatch(ParseFile const* file, std::uint64_t orderPriority);
    std::uint64_t lowThreshold() const { return _lowThreshold; }
    std::uint64_t highThreshold() const { return _highThreshold; }
    bool highThresholdOn() const { return _highThreshold != UNSET; }
    bool highThresholdOff() const { return _highThreshold == UNSET; }
    bool abovePrioritizeShortcut(std::uint16_t matchPriority) const
    {
        return _shared->prioritizationThreshold() < matchPriority;
    }

    // The message id text of a value of a header's message-id function; storage keeps a string
    // result alive.
    static CharRange messageIdText(Function::ResultType const& value);

private:
    // The message id of a match; empty when the function fails.
    CharRange messageId(LexPatternState const& state, std::size_t path, Function::ResultType& storage) const;
    LexPatternState& directedState(std::size_t index);
    std::shared_ptr<Group> findGroup(MessageGroups const& groups, std::size_t group, CharRange const& id) const;
    // One lexical step of a path and, when it completes its header, the bookkeeping of the match.
    void processStep(MessageGroups const& groups, LexPatternState* state, std::size_t path, TokenMatch const& report,
                     bool final, std::optional<LexSubscriber>& lastSaved);

    ParseTraceLogger _ownTrace;
    // The leader's first path before it took the last literal of its group's run.
    LexPatternState::MatchState _runLeader;
    ParseTraceLogger* _trace;
    std::shared_ptr<SharedHeaderGroup const> _shared;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> _fileMatchPriority;
    std::deque<Match> _patternMatches;
    std::vector<std::shared_ptr<LexPatternState>> _directedStates;
    // Directed states in use in this event: earlier matches keep theirs.
    std::size_t _directedUsed = 0;
    // Devices a directed search already tried in this event.
    std::vector<bool> _directedTried;
    AllHeaderMatches _allHeaderMatches;
    std::uint16_t _highestMatchPriority = 0;
    std::uint64_t _lowThreshold = 0;
    std::uint64_t _highThreshold = UNSET;
};

} // namespace zt::lumivane
