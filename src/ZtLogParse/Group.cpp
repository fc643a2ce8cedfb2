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

void LexGroup::initializeStates(SharedLexGroup const& shared, std::size_t tokenCount)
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
    for (std::size_t p = 0; p < patterns.size(); ++p)
        if (shared.discoverable(p))
            init(_states[p], 0, 0);
    _eventTable.initialize(ringSizes);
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
    for (auto& state : _states)
        state.reset();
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
