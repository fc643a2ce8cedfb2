#pragma once

// The per-thread state of matching one header pattern against one event. Lexical mode advances one
// literal at a time as the scanner reports literals (several paths side by side, one per
// alternative); directed mode matches the pattern left to right in one call. After a match it
// answers the message id, the payload and the variables' values, always as ranges into the event.

#include "ZtLogParse/Function.h"
#include "ZtLogParse/LexPattern.h"
#include "ZtLogParse/PatternState.h"
#include "ZtLogParse/StateTables.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace zt::lumivane {

class LexPatternState;
class LumivaneFile;
class MatchResolutionState;
using LexSubscriber = std::pair<LexPatternState*, std::size_t>;
using LexEventTable = EventTable<LexSubscriber>;

class LexPatternState : public PatternState {
public:
    struct LiteralMatch {
        std::size_t node = 0;
        CharRange range;
        bool adjacent = false;
    };

    struct MatchState {
        std::size_t index = 0;
        bool match = false;
        std::vector<LiteralMatch> matches;
    };

    static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    // A payload node with this name makes the payload the whole event.
    static std::string const rewindToStart;

    // Directed state: one empty path, no pattern until setPattern.
    LexPatternState();
    // Lexical state for the pattern.
    explicit LexPatternState(LexPattern const* pattern);

    LexPatternState& setPattern(LexPattern const* pattern);
    void setParseData(CharRange const& data) { _parseData = data; }
    // The event text; empty for an empty event, which a payload-only header still matches.
    CharRange const& getPayloadRange() const override { return _parseData; }
    MessageDefinition const* getDefinition() const override;
    UDSMessage const& getConent() const override;

    void reset();
    void reset(std::size_t length, TZVariant const& timezone);

    // One lexical step: the path waits for the token just found.
    bool match(LexEventTable& table, std::size_t path, std::uint32_t tokenId, CharRange const& found,
               CharRange const& data, bool final);
    // Takes the leader's first path as its own first path, with its own literal nodes: the leader's
    // header begins with the same literals.
    void followPrefix(MatchState const& leader, std::vector<std::size_t> const& literals);
    // Then waits for its literal after the shared ones.
    void followPrefixNext(std::size_t node, bool adjacent);
    // Directed match of the whole pattern.
    bool match(CharRange const& data);
    bool matchCefHeader();

    Function::ResultType getMessageId(std::size_t path, CharRange const& data) const;
    // Whether the typed variables of every matched path fit their types; fitting values record their
    // captures in the state's type captures.
    bool validateVarTypes(CharRange const& data) const;
    // The same for one path.
    bool validateVarTypes(std::size_t path, CharRange const& data) const;
    // The header's functions, then its variables with a variable type, in position order.
    void generateValues(MatchResolutionState& resolution, VariableCallback& callback, FunctorErrors& errors) const;
    CharRange getPayload(std::size_t path, CharRange const& data) const;
    std::pair<std::uint32_t, CharRange> getVariableMatch(std::size_t path, std::size_t& position,
                                                         CharRange const& data) const;
    std::size_t getPrecedingVariableMatch(std::size_t path, std::size_t literal) const;
    CharRange getVariableByIndex(std::uint16_t node, std::size_t path, CharRange const& data) const;
    CharRange getVariableByName(StringRange const& name, std::size_t path, CharRange const& data) const;

    bool chkChoiceContain(LexPattern::ChoiceWeight const& weight, std::vector<LiteralMatch> const& matches,
                          std::size_t& position, bool preferred) const;
    bool overwriteMatchPath(std::size_t path, LexPatternState const& other, std::size_t otherPath) const;
    bool overwriteMatchString(std::size_t path, LexPatternState const& other, std::size_t otherPath) const;

    MatchState const& getMatch(std::size_t path) const { return _matchStates.at(path); }
    LexPattern const* getPattern() const { return _pattern; }
    bool lexicalParsed() const { return _lexical; }
    bool directedParsed() const { return !_lexical; }
    std::size_t activeMatchStates() const { return _activeMatchStates; }
    // Upper bound of the paths a lexical state of the pattern forks into.
    static std::size_t pathBound(LexPattern const& pattern);

private:
    // The header's device file when it has typed variables, else null.
    LumivaneFile const* typedFile() const;
    bool checkEnd(std::size_t path, LexPattern::LexNode const& recorded, LexPattern::LexNode const* next,
                  CharRange const& data);
    bool matchChunk(std::size_t first, CharRange& text);
    bool matchOption(std::size_t first, std::size_t end, CharRange& text);
    // The text of position j of a lexical path: between literal entries j - 1 and j, untrimmed.
    CharRange lexicalGap(MatchState const& state, std::size_t j, CharRange const& data) const;
    CharRange positionValue(MatchState const& state, std::size_t j, CharRange const& data) const;
    std::size_t positionNode(std::size_t path, std::size_t j) const;

    std::size_t _initialMatchStates = 1;
    std::size_t _activeMatchStates = 1;
    bool _lexical = false;
    std::vector<MatchState> _matchStates;
    LexPattern const* _pattern = nullptr;
    CharRange _parseData;
    TZVariant _timezone;
};

} // namespace zt::lumivane
