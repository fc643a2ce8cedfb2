#pragma once

// Groups of patterns. The shared lexical group holds the compiled headers of all devices and the
// literal index over them (built once, read by every parse thread); the per-thread lexical group
// routes the scanner's literal reports to the header states waiting for them. Scan groups hold the
// message patterns of one message id of one device.

#include "ZtLogParse/LexPattern.h"
#include "ZtLogParse/LexPatternState.h"
#include "ZtLogParse/ScanPattern.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zt::lumivane {

class MatchResults;

class Group {
public:
    virtual ~Group();
    virtual std::size_t size() const = 0;
    // The match results when a pattern matched, else null.
    virtual MatchResults* match(CharRange const& data, MatchResults& results);
    virtual void reset() {}
};

// Message id texts compared by content.
struct CharRangeLess {
    using is_transparent = void;
    bool operator()(CharRange const& a, CharRange const& b) const
    {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
};

// Per device file (by group number): the message groups by message id.
using MessageGroupMap = std::map<CharRange, std::shared_ptr<Group>, CharRangeLess>;
using MessageGroups = std::vector<MessageGroupMap>;

class SharedLexGroup {
public:
    SharedLexGroup();
    SharedLexGroup(SharedLexGroup const&) = delete;
    SharedLexGroup& operator=(SharedLexGroup const&) = delete;
    virtual ~SharedLexGroup();

    // Numbers the literals of all patterns: token 0 is the empty literal (whitespace), then the
    // distinct literal texts of discoverable headers in order of first appearance.
    void initialize(std::vector<StringRange>& tokens);

    std::vector<std::unique_ptr<LexPattern>> const& getPatterns() const { return _patterns; }
    bool discoverable(std::size_t pattern) const { return _discoverable[pattern]; }

protected:
    void addPattern(std::unique_ptr<LexPattern> pattern, bool discoverable);

    std::vector<std::unique_ptr<LexPattern>> _patterns;
    std::vector<bool> _discoverable;
    std::set<std::string> _strings;
};

class LexGroup : public Group {
public:
    struct TokenMatch {
        std::size_t end;
        std::uint32_t tokenId;
        CharRange range;
    };

    std::size_t size() const override { return _states.size(); }
    void reset() override;

    void foundLiteral(std::uint32_t tokenId, CharRange const& found);
    void setData(CharRange const& data) { _data = data; }
    CharRange const& getData() const { return _data; }
    std::vector<LexPatternState> const& getPatterns() const { return _states; }
    // Literal subscribers dropped by full rings since the group was initialised.
    std::uint64_t droppedSubscriptions() const { return _eventTable.drops(); }
    // Runs of leading literals shared by several headers.
    std::size_t sharedRuns() const { return _prefixGroups.size(); }

protected:
    // Headers that begin with the same run of literals (same tokens, same spacing, no options) step
    // alike until the run ends: only the first of them (the leader) waits for those literals, and
    // when the leader takes the run's last literal the others take it too, from the leader's
    // matches. No other header begins with the run's tokens, so every header still reaches each
    // later literal in the order it would on its own.
    struct PrefixGroup {
        struct Follower {
            LexPatternState* state;
            std::vector<std::size_t> literals; // the follower's literal nodes of the run
            std::size_t next;                  // its literal after the run
            std::uint32_t nextToken;
            bool nextAdjacent;
            // The literal after the run forks or may end the header: the follower steps with the
            // leader. Otherwise it only waits for its next literal and copies the leader's matches
            // when that literal is found.
            bool eager;
        };
        LexPatternState* leader = nullptr;
        std::size_t last = 0; // position of the run's last literal
        std::vector<Follower> followers;
    };

    // Builds one lexical state per shared pattern and the event table over the tokens.
    void initializeStates(SharedLexGroup const& shared, std::size_t tokenCount, bool shareRuns = true);
    void init(LexPatternState& state, std::size_t start, std::size_t path);
    void buildPrefixGroups(SharedLexGroup const& shared);
    // A follower delivered while waiting for its next literal takes the leader's matches first.
    void takeLeaderMatches(LexPatternState* state, std::size_t path)
    {
        if (path != 0 || _prefixGroups.empty())
            return;
        auto const index = static_cast<std::size_t>(state - _states.data());
        if (_waitingSince[index] != _eventNumber)
            return;
        _waitingSince[index] = 0;
        auto const [group, place] = _followerOf[index];
        auto const& follower = _prefixGroups[group].followers[place];
        state->followPrefix(_prefixGroups[group].leader->getMatch(0), follower.literals);
        state->followPrefixNext(follower.next, follower.nextAdjacent);
    }
    // The group the state leads when it waits for the run's last literal, else null.
    PrefixGroup const* leadsAtLast(LexPatternState const* state, std::size_t path) const;
    // States stepped in this event are reset before the next one.
    void touch(LexPatternState* state)
    {
        auto& flag = _touchedFlags[static_cast<std::size_t>(state - _states.data())];
        if (!flag) {
            flag = 1;
            _touched.push_back(state);
        }
    }

    std::vector<LexPatternState> _states;
    std::vector<PrefixGroup> _prefixGroups;
    std::vector<std::uint32_t> _leaderGroup; // by state: group number + 1, 0 for none
    std::vector<LexPatternState*> _touched;
    std::vector<char> _touchedFlags;
    // Followers waiting for their next literal without a state of their own yet: the event in which
    // they started waiting, and their group and place in it.
    std::vector<std::uint64_t> _waitingSince;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> _followerOf;
    std::uint64_t _eventNumber = 1;
    std::vector<LexSubscriber> _eventMatches;
    std::vector<TokenMatch> _tokenMatches;
    LexEventTable _eventTable;
    CharRange _data;
    std::uint64_t _loggedDrops = 0;
};

// The message patterns of one message id of one device file.
class SharedScanGroup {
public:
    // Compiles each message; a message that does not compile is logged and left out.
    SharedScanGroup(std::string const& fileName, std::vector<MessageDefinition*> const& messages);
    std::vector<std::unique_ptr<ScanPattern>> const& getPatterns() const { return _patterns; }
    std::size_t size() const { return _patterns.size(); }

private:
    std::vector<std::unique_ptr<ScanPattern>> _patterns;
};

class ScanGroup : public Group {
public:
    explicit ScanGroup(std::shared_ptr<SharedScanGroup const> shared) : _shared(std::move(shared)) {}
    std::size_t size() const override { return _shared->size(); }
    // The first pattern, in order, that matches the data; null when none does.
    MatchResults* match(CharRange const& data, MatchResults& results) override;
    // A group of exactly one pattern takes the data as matched by it without trying; otherwise null
    // and the results stay untouched.
    MatchResults* setManualMatch(MatchResults& results, CharRange const& data) const;
    SharedScanGroup const& shared() const { return *_shared; }

private:
    std::shared_ptr<SharedScanGroup const> _shared;
};

} // namespace zt::lumivane
