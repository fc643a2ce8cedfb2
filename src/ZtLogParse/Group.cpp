#include "ZtLogParse/Group.h"

#include "ZtLogParse/ContentException.h"
#include "ZtLogParse/MatchResults.h"
#include "ZtLogParse/MessageDefinition.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <iterator>

namespace zt::lumivane {

Group::~Group() = default;

MatchResults* Group::match(CharRange const&, MatchResults&)
{
    return nullptr;
}

SharedLexGroup::SharedLexGroup() = default;
SharedLexGroup::~SharedLexGroup() = default;

void SharedLexGroup::addPattern(std::unique_ptr<LexPattern> pattern, bool discoverable)
{
    _patterns.push_back(std::move(pattern));
    _discoverable.push_back(discoverable);
}

void SharedLexGroup::initialize(std::vector<StringRange>& tokens)
{
    ZtAssert(tokens.empty());
    auto const empty = Ranges::emptyStringRange();
    std::map<std::string_view, std::uint32_t> numbers{{std::string_view(), 0}};
    tokens.push_back(empty);
    auto view = [](StringRange const& text) {
        return text.empty() ? std::string_view() : std::string_view(&*text.begin(), text.size());
    };
    for (std::size_t p = 0; p < _patterns.size(); ++p) {
        auto& pattern = *_patterns[p];
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            auto& node = pattern.node(i);
            if (node.isVariable()) {
                node.tokenId = 0;
                continue;
            }
            auto const text = view(node.text());
            if (auto found = numbers.find(text); found != numbers.end()) {
                node.tokenId = found->second;
            } else if (_discoverable[p]) {
                node.tokenId = static_cast<std::uint32_t>(tokens.size());
                numbers.emplace(text, node.tokenId);
                tokens.push_back(node.text());
            } else {
                // Matched in directed mode only; any non-zero number does.
                node.tokenId = 1;
            }
        }
    }
}

void LexGroup::initializeStates(SharedLexGroup const& shared, std::size_t tokenCount, bool shareRuns)
{
    auto const& patterns = shared.getPatterns();
    _states.clear();
    _states.reserve(patterns.size());
    // Every path waits for at most one token at a time, so a ring that can hold all paths of the
    // patterns that use its token never drops a subscriber.
    std::vector<std::size_t> ringSizes(tokenCount, 1);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        _states.emplace_back(patterns[p].get());
        if (!shared.discoverable(p))
            continue;
        auto const bound = LexPatternState::pathBound(*patterns[p]);
        std::set<std::uint32_t> tokens;
        for (auto const& node : *patterns[p])
            if (node.isLiteral() && node.tokenId < tokenCount)
                tokens.insert(node.tokenId);
        for (auto token : tokens)
            ringSizes[token] += bound;
    }
    for (auto& size : ringSizes)
        size = std::max<std::size_t>(size, 2);
    _prefixGroups.clear();
    _leaderGroup.assign(_states.size(), 0);
    if (shareRuns)
        buildPrefixGroups(shared);
    std::vector<bool> follows(patterns.size(), false);
    _followerOf.assign(_states.size(), {0, 0});
    _waitingSince.assign(_states.size(), 0);
    for (std::size_t g = 0; g < _prefixGroups.size(); ++g) {
        auto const& followers = _prefixGroups[g].followers;
        for (std::size_t f = 0; f < followers.size(); ++f) {
            auto const index = static_cast<std::size_t>(followers[f].state - _states.data());
            follows[index] = true;
            _followerOf[index] = {static_cast<std::uint32_t>(g), static_cast<std::uint32_t>(f)};
        }
    }
    for (std::size_t p = 0; p < patterns.size(); ++p)
        if (shared.discoverable(p) && !follows[p])
            init(_states[p], 0, 0);
    _eventTable.initialize(ringSizes);
    _touched.clear();
    _touched.reserve(_states.size());
    _touchedFlags.assign(_states.size(), 0);
}

namespace {

// What a lexical step of a path depends on for one literal of a header's leading run.
struct RunStep {
    std::uint32_t token;
    bool empty;
    bool adjacent;
    bool operator==(RunStep const&) const = default;
};

struct LeadingRun {
    bool eligible = false;
    bool open = false;                  // options follow the run: later tokens are unknown
    std::vector<std::uint32_t> firstTokens; // a header opening with options: each alternative's first
    std::vector<RunStep> steps;         // the run's literals without options
    std::vector<std::size_t> literals;  // their nodes
    std::size_t shareable = 0;          // steps that may be shared: never the header's last literal
};

LeadingRun leadingRun(LexPattern const& pattern)
{
    LeadingRun run;
    if (pattern.singleVariable() || pattern.size() == 0)
        return run;
    std::size_t literal = pattern.getNode(0).isLiteral() ? 0 : 1;
    if (literal >= pattern.size())
        return run;
    // The first literals its paths start waiting for, as the group subscribes them.
    for (std::size_t node = literal;;) {
        run.firstTokens.push_back(pattern.getNode(node).tokenId);
        auto next = pattern.getNode(node).nextOption;
        while (next != 0 && next < pattern.size() && !pattern.getNode(next).isLiteral())
            ++next;
        if (next == 0 || next >= pattern.size() || next <= node)
            break;
        node = next;
    }
    std::size_t checked = 0;
    bool optionFree = true;
    std::size_t count = 0;
    for (std::size_t node = literal;; node = pattern.getNode(node).nextToken) {
        ++count;
        for (; checked <= node && optionFree; ++checked)
            optionFree = pattern.getNode(checked).optionList() == 0 && pattern.getNode(checked).nextOption == 0;
        if (optionFree) {
            bool const adjacent =
                run.literals.empty() ? node == 0 : pattern.adjacentLiterals(run.literals.back(), node);
            run.steps.push_back(RunStep{pattern.getNode(node).tokenId, pattern.getNode(node).text().empty(), adjacent});
            run.literals.push_back(node);
        }
        auto const next = pattern.getNode(node).nextToken;
        if (next == 0 || next <= node || next >= pattern.size())
            break;
    }
    run.open = run.literals.size() < count;
    run.eligible = !pattern.weightChoice() && pattern.getNode(literal).nextOption == 0;
    run.shareable = std::min(run.literals.size(), count - 1);
    return run;
}

// Whether a header may reach the k-th literal step of the tokens with the same history as the run.
bool sharesTokens(LeadingRun const& other, std::vector<RunStep> const& steps, std::size_t k)
{
    if (other.steps.empty() && other.open)
        return std::find(other.firstTokens.begin(), other.firstTokens.end(), steps.front().token) !=
               other.firstTokens.end();
    auto const known = std::min(k, other.steps.size());
    for (std::size_t j = 0; j < known; ++j)
        if (other.steps[j].token != steps[j].token)
            return false;
    return other.steps.size() >= k || other.open;
}

} // namespace

void LexGroup::buildPrefixGroups(SharedLexGroup const& shared)
{
    _prefixGroups.clear();
    _leaderGroup.assign(_states.size(), 0);
    auto const& patterns = shared.getPatterns();
    std::vector<LeadingRun> runs(patterns.size());
    for (std::size_t p = 0; p < patterns.size(); ++p)
        if (shared.discoverable(p))
            runs[p] = leadingRun(*patterns[p]);
    std::vector<bool> assigned(patterns.size(), false);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        if (!shared.discoverable(p) || !runs[p].eligible || assigned[p])
            continue;
        auto const& steps = runs[p].steps;
        for (std::size_t k = runs[p].shareable; k > 0; --k) {
            std::vector<std::size_t> members;
            bool usable = true;
            for (std::size_t q = 0; q < patterns.size() && usable; ++q) {
                if (!shared.discoverable(q) || patterns[q]->singleVariable() || !sharesTokens(runs[q], steps, k))
                    continue;
                auto const& run = runs[q];
                usable = run.eligible && !assigned[q] && run.shareable >= k &&
                         std::equal(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(k), run.steps.begin());
                members.push_back(q);
            }
            if (!usable || members.size() < 2)
                continue;
            PrefixGroup group;
            group.leader = &_states[members.front()];
            group.last = k - 1;
            for (std::size_t i = 1; i < members.size(); ++i) {
                auto const& pattern = *patterns[members[i]];
                auto const& literals = runs[members[i]].literals;
                auto const last = literals[k - 1];
                auto const next = pattern.getNode(last).nextToken;
                auto const& nextNode = pattern.getNode(next);
                bool const mayEnd = nextNode.text().empty() && nextNode.nextToken == 0 &&
                                    pattern.size() == next + 2u && pattern.back().type() == Pattern::Node::PAYLOAD;
                group.followers.push_back(PrefixGroup::Follower{
                    &_states[members[i]],
                    std::vector<std::size_t>(literals.begin(), literals.begin() + static_cast<std::ptrdiff_t>(k)), next,
                    nextNode.tokenId, pattern.adjacentLiterals(last, next), nextNode.nextOption != 0 || mayEnd});
            }
            for (auto q : members)
                assigned[q] = true;
            _prefixGroups.push_back(std::move(group));
            _leaderGroup[members.front()] = static_cast<std::uint32_t>(_prefixGroups.size());
            break;
        }
    }
}

LexGroup::PrefixGroup const* LexGroup::leadsAtLast(LexPatternState const* state, std::size_t path) const
{
    if (path != 0 || _prefixGroups.empty())
        return nullptr;
    auto const number = _leaderGroup[static_cast<std::size_t>(state - _states.data())];
    if (number == 0)
        return nullptr;
    auto const& group = _prefixGroups[number - 1];
    auto const& match = state->getMatch(0);
    return !match.match && match.index == group.last ? &group : nullptr;
}

void LexGroup::init(LexPatternState& state, std::size_t start, std::size_t path)
{
    auto const& pattern = *state.getPattern();
    for (std::size_t i = start; i < pattern.size(); ++i) {
        auto const& node = pattern.getNode(i);
        if (!node.isLiteral())
            continue;
        _eventTable.addEvent(node.tokenId, LexSubscriber(&state, path));
        if (node.nextOption != 0)
            init(state, node.nextOption, path + 1);
        return;
    }
}

void LexGroup::foundLiteral(std::uint32_t tokenId, CharRange const& found)
{
    if (_eventTable.onEvent(tokenId, std::back_inserter(_eventMatches)))
        _tokenMatches.push_back(TokenMatch{_eventMatches.size(), tokenId, found});
}

void LexGroup::reset()
{
    if (_eventTable.drops() != _loggedDrops) {
        Log::log(LogLevel::Warning, "LogParse",
                 fi18n("Header literal subscriptions dropped in an event: %1% (%2% in total)",
                       _eventTable.drops() - _loggedDrops, _eventTable.drops()));
        _loggedDrops = _eventTable.drops();
    }
    _eventTable.resetState();
    _eventMatches.clear();
    _tokenMatches.clear();
    _data = CharRange();
    ++_eventNumber;
    // Only states stepped in the event differ from their reset form.
    for (auto* state : _touched) {
        state->reset();
        _touchedFlags[static_cast<std::size_t>(state - _states.data())] = 0;
    }
    _touched.clear();
}

SharedScanGroup::SharedScanGroup(std::string const& fileName, std::vector<MessageDefinition*> const& messages)
{
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto* definition = messages[i];
        try {
            _patterns.push_back(std::make_unique<ScanPattern>(0, i + 1, definition, *definition->contentMutable(),
                                                              definition->getParseType()));
        } catch (ContentException const& e) {
            Log::log(LogLevel::Failure, "LogParse",
                     fi18n("Invalid message for %1%, id %2%: %3%", fileName, definition->id(), e.message()));
        }
    }
}

MatchResults* ScanGroup::match(CharRange const& data, MatchResults& results)
{
    for (auto const& pattern : _shared->getPatterns()) {
        if (pattern->match(data, results)) {
            results.setPatternMatch(*pattern, data);
            return &results;
        }
    }
    return nullptr;
}

MatchResults* ScanGroup::setManualMatch(MatchResults& results, CharRange const& data) const
{
    if (_shared->size() != 1)
        return nullptr;
    results.setPatternMatch(*_shared->getPatterns().front(), data);
    return &results;
}

} // namespace zt::lumivane
