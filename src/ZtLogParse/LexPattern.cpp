#include "ZtLogParse/LexPattern.h"

#include "ZtLogParse/PatternCompile.h"

#include "ZtCore/Log.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <list>

namespace zt::lumivane {

namespace {

[[noreturn]] void contentError(std::string const& message, char const* function, int line)
{
    ThrowException(ContentException(message, "", 0), function, line);
}

LexPattern::LexNode separatorLike(LexPattern::LexNode const& neighbour)
{
    return LexPattern::LexNode(Ranges::emptyStringRange(), Pattern::Node::LITERAL, neighbour.optionList(),
                               neighbour.choice());
}

// Message-id functions are evaluated from the header's own variables only; anything else would
// need a match of a message, which a header does not have.
void checkMessageIdArguments(Function const& function)
{
    for (auto const& arg : function.signature())
        if (!std::holds_alternative<Variable const*>(arg) && !std::holds_alternative<std::string>(arg) &&
            !std::holds_alternative<std::uint16_t>(arg))
            contentError(fi18n("Header message id function %1% takes an argument that is not a header variable",
                               function.name()),
                         __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

LexPattern::LexPattern(std::size_t group, std::size_t priority, MessageDefinition const* definition,
                       std::set<std::string>&)
    : Pattern(group, priority, definition)
{
    std::vector<LexNode> list;
    auto const count = detail::createNodeList(definition, definition->content(), list, true, nullptr, nullptr);
    refactor(std::move(list));
    detail::checkNodeCount(_contentNodes.size());
    (void)count;
    if (definition->isHeaderMessage()) {
        _matchPriority = definition->getPriority() != 0 ? definition->getPriority() : calculateMatchPriority(_contentNodes);
        if (Log::get() && Log::get()->isLogging("LogParse", LogLevel::Debug, false))
            Log::log(LogLevel::Debug, "LogParse",
                     fi18n("Header message %1% '%2%' match priority = '%3%'", definition->deviceName(), definition->id(),
                           _matchPriority));
    }
    if (auto* function = const_cast<MessageDefinition*>(definition)->messageIdFunction().get()) {
        detail::bindFunctionArguments(function, _contentNodes);
        checkMessageIdArguments(*function);
    }
}

LexPattern::~LexPattern() = default;

bool LexPattern::singleVariable() const
{
    return _contentNodes.size() == 1 && _contentNodes.front().isVariable();
}

void LexPattern::refactor(std::vector<LexNode> list)
{
    ZtAssert(!list.empty());
    // Chunks of alternatives, each alternative a run of nodes.
    std::vector<std::vector<std::vector<LexNode>>> chunks;
    for (std::size_t i = 0; i < list.size();) {
        auto const optionList = list[i].optionList();
        auto& chunk = chunks.emplace_back();
        while (i < list.size() && list[i].optionList() == optionList) {
            auto const choice = list[i].choice();
            auto& alternative = chunk.emplace_back();
            while (i < list.size() && list[i].optionList() == optionList && list[i].choice() == choice)
                alternative.push_back(list[i++]);
            ZtAssert(!alternative.empty());
        }
    }
    // Separators between touching variables inside an alternative (the payload counts as one).
    for (auto& chunk : chunks) {
        for (auto& alternative : chunk) {
            for (std::size_t k = 1; k < alternative.size(); ++k) {
                if (alternative[k].isVariable() && alternative[k - 1].isVariable()) {
                    alternative.insert(alternative.begin() + static_cast<long>(k), separatorLike(alternative[k]));
                    ++k;
                }
            }
        }
    }
    // Separators between chunks where a variable may meet a variable.
    for (std::size_t c = 1; c < chunks.size(); ++c) {
        auto& previous = chunks[c - 1];
        auto& current = chunks[c];
        bool const endsWithVariable = std::any_of(previous.begin(), previous.end(),
                                                  [](auto const& alternative) { return alternative.back().isVariable(); });
        bool const beginsWithVariable = std::any_of(
            current.begin(), current.end(), [](auto const& alternative) { return alternative.front().isVariable(); });
        if (!endsWithVariable || !beginsWithVariable)
            continue;
        if (previous.size() == 1) {
            previous.front().push_back(separatorLike(previous.front().back()));
        } else if (current.size() == 1) {
            current.front().insert(current.front().begin(), separatorLike(current.front().front()));
        } else {
            chunks.insert(chunks.begin() + static_cast<long>(c), {{LexNode()}});
            ++c;
        }
    }
    // Flatten, number, and remember the chunk layout by positions.
    _contentNodes.clear();
    _chunks.clear();
    for (auto const& chunk : chunks) {
        auto& layout = _chunks.emplace_back();
        for (auto const& alternative : chunk) {
            auto const first = _contentNodes.size();
            for (auto const& node : alternative)
                _contentNodes.push_back(node);
            layout.emplace_back(first, _contentNodes.size());
        }
    }
    detail::checkNodeCount(_contentNodes.size());
    for (std::size_t i = 0; i < _contentNodes.size(); ++i)
        _contentNodes[i].tokenId = static_cast<std::uint32_t>(i);
    validateContent();
    setMaxMatchLength();
}

void LexPattern::validateContent() const
{
    auto adjacent = [] { contentError(fi18n("Encountered adjacent variable nodes"), __PRETTY_FUNCTION__, __LINE__); };
    for (std::size_t c = 0; c < _chunks.size(); ++c) {
        auto const& chunk = _chunks[c];
        for (std::size_t a = 0; a < chunk.size(); ++a) {
            auto const [first, end] = chunk[a];
            if (first == end)
                contentError(fi18n("Empty option"), __PRETTY_FUNCTION__, __LINE__);
            if (end - first == 1 && _contentNodes[first].isVariable() && a + 1 != chunk.size())
                contentError(fi18n("Single variable option prior to end of choice"), __PRETTY_FUNCTION__, __LINE__);
            for (std::size_t i = first + 1; i < end; ++i)
                if (_contentNodes[i].isVariable() && _contentNodes[i - 1].isVariable())
                    adjacent();
        }
        if (c + 1 < _chunks.size()) {
            auto const& next = _chunks[c + 1];
            bool const endsWithVariable = std::any_of(chunk.begin(), chunk.end(), [this](Alternative const& alt) {
                return _contentNodes[alt.second - 1].isVariable();
            });
            bool const beginsWithVariable = std::any_of(
                next.begin(), next.end(), [this](Alternative const& alt) { return _contentNodes[alt.first].isVariable(); });
            if (endsWithVariable && beginsWithVariable)
                adjacent();
        }
    }
}

void LexPattern::setMaxMatchLength()
{
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    _maxMatchLength = 0;
    std::size_t lastLiteral = none;
    std::size_t firstLiteral = none;
    std::size_t firstNode = none;
    for (std::size_t c = 0; c < _chunks.size(); ++c) {
        auto const& chunk = _chunks[c];
        std::uint16_t const nextChunkFirst = c + 1 < _chunks.size() ? static_cast<std::uint16_t>(_chunks[c + 1].front().first) : 0;
        std::uint16_t literalAfter = 0;
        for (std::size_t d = c + 1; d < _chunks.size() && literalAfter == 0; ++d) {
            auto const [first, end] = _chunks[d].front();
            for (std::size_t i = first; i < end; ++i)
                if (_contentNodes[i].isLiteral()) {
                    literalAfter = static_cast<std::uint16_t>(i);
                    break;
                }
        }
        std::size_t chunkLiterals = 0;
        bool lastHeldLiteral = false;
        for (auto const& [first, end] : chunk) {
            std::size_t literals = 0;
            for (std::size_t i = first; i < end; ++i) {
                auto& node = _contentNodes[i];
                if (node.isLiteral()) {
                    if (literals == 0) {
                        if (firstLiteral != none)
                            _contentNodes[firstLiteral].nextOption = static_cast<std::uint16_t>(i);
                        firstLiteral = i;
                    }
                    node.nextToken = literalAfter;
                    if (lastLiteral != none)
                        _contentNodes[lastLiteral].nextToken = static_cast<std::uint16_t>(i);
                    lastLiteral = i;
                    ++literals;
                }
                if (i == first) {
                    if (firstNode != none)
                        _contentNodes[firstNode].optionEnd = static_cast<std::uint16_t>(i);
                    firstNode = i;
                    node.nextChunk = nextChunkFirst;
                }
            }
            lastLiteral = none;
            chunkLiterals = std::max(chunkLiterals, literals);
            lastHeldLiteral = literals != 0;
        }
        if (lastHeldLiteral)
            firstLiteral = none;
        firstNode = none;
        _maxMatchLength += chunkLiterals;
        if (chunk.size() > 1) {
            ZtAssert(chunkLiterals > 0);
            choiceSubstringAnalysis(chunk);
        }
    }
}

void LexPattern::choiceSubstringAnalysis(Chunk const& chunk)
{
    auto literalsOf = [this](Alternative const& alternative) {
        std::vector<std::size_t> literals;
        for (std::size_t i = alternative.first; i < alternative.second; ++i)
            if (_contentNodes[i].isLiteral())
                literals.push_back(i);
        return literals;
    };
    auto textOf = [this](std::size_t i) {
        auto const& text = _contentNodes[i].text();
        return std::string_view(text.empty() ? "" : &*text.begin(), text.size());
    };
    for (std::size_t a = 0; a < chunk.size(); ++a) {
        auto const first = literalsOf(chunk[a]);
        for (std::size_t b = a + 1; b < chunk.size(); ++b) {
            auto const second = literalsOf(chunk[b]);
            std::size_t k = 0;
            while (k < first.size() && k < second.size() && textOf(first[k]) == textOf(second[k]))
                ++k;
            bool const firstDone = k == first.size();
            bool const secondDone = k == second.size();
            if (firstDone && secondDone)
                contentError("Encountered options with identical literals", __PRETTY_FUNCTION__, __LINE__);
            if (firstDone)
                contentError("Encountered out of order options", __PRETTY_FUNCTION__, __LINE__);
            if (secondDone) {
                ++_choiceWeight.count;
                for (auto i : first)
                    _choiceWeight.preferred.push_back(static_cast<std::int16_t>(i));
                _choiceWeight.preferred.push_back(-1);
                for (auto i : second)
                    _choiceWeight.others.push_back(static_cast<std::int16_t>(i));
                _choiceWeight.others.push_back(-1);
                continue;
            }
            auto const needle = textOf(second[k]);
            if (!needle.empty() && textOf(first[k]).find(needle) != std::string_view::npos) {
                auto& range = _contentNodes[first[k]].substrings;
                if (!range) {
                    auto const p = static_cast<std::uint16_t>(_substrings.size());
                    range = IndexRange<std::uint16_t>(p, p);
                }
                _substrings.push_back(static_cast<std::uint16_t>(second[k]));
                range.advance_end(1);
            }
        }
    }
}

bool LexPattern::adjacentLiterals(std::size_t left, std::size_t right) const
{
    ZtAssert(left + 1 <= right && right < _contentNodes.size());
    if (right == left + 1)
        return true;
    auto const& l = _contentNodes[left];
    auto const& r = _contentNodes[right];
    if (l.optionList() == 0 && r.optionList() == 0)
        return false;
    auto sameAlternative = [](Node const& x, Node const& y) {
        return x.optionList() == y.optionList() && x.choice() == y.choice();
    };
    if (sameAlternative(_contentNodes[left + 1], l) || sameAlternative(_contentNodes[right - 1], r))
        return false;
    return true;
}

bool LexPattern::choiceContain(std::size_t x, std::size_t y) const
{
    auto const& range = getNode(x).substrings;
    for (auto p = range.begin(); p < range.end(); ++p)
        if (_substrings[p] == y)
            return true;
    return false;
}

std::uint16_t LexPattern::calculateMatchPriority(std::vector<LexNode> const& nodes)
{
    // Wide arithmetic, saturated at the end: a long header must not score below a short one.
    std::uint64_t score = 0;
    std::uint64_t longLiterals = 0;
    std::uint64_t savedScore = 0;
    std::uint64_t savedLong = 0;
    std::uint16_t optionList = 0;
    std::uint16_t choice = 0;
    for (auto const& node : nodes) {
        if (node.optionList() != 0 && node.optionList() != optionList) {
            savedScore = score;
            savedLong = longLiterals;
        } else if (node.optionList() != 0 && node.choice() != choice) {
            score = savedScore;
            longLiterals = savedLong;
        }
        optionList = node.optionList();
        choice = node.choice();
        if (node.isVariable()) {
            score += 1;
            continue;
        }
        auto const length = static_cast<std::uint64_t>(node.text().size());
        if (length == 0)
            continue;
        if (length == 1) {
            if (!std::isspace(static_cast<unsigned char>(*node.text().begin())))
                score += 5;
        } else if (length <= 4) {
            score += 25 * length;
        } else {
            if (longLiterals == 0)
                score += 2500;
            ++longLiterals;
            score += 50 * (length - 5) + 125;
            if (longLiterals % 2 == 0)
                score += 500;
        }
    }
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(score, std::numeric_limits<std::uint16_t>::max()));
}

} // namespace zt::lumivane
