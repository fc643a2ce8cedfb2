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

protected:
    // Builds one lexical state per shared pattern and the event table over the tokens.
    void initializeStates(SharedLexGroup const& shared, std::size_t tokenCount);
    void init(LexPatternState& state, std::size_t start, std::size_t path);

    std::vector<LexPatternState> _states;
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
