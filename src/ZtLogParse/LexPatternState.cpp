#include "ZtLogParse/LexPatternState.h"
#include "ZtLogParse/LumivaneFile.h"

#include "ZtLogParse/MatchResults.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/VariableCallback.h"
#include "ZtLogParse/VariableDefinition.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/UDSContent.h"

#include <algorithm>
#include <map>

namespace zt::lumivane {

std::string const LexPatternState::rewindToStart = "$START";

namespace {

bool allSpace(char const* begin, char const* end)
{
    return std::all_of(begin, end, [](char c) { return Ranges::isSpace(c); });
}

bool textEquals(StringRange const& a, StringRange const& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

CharRange findRun(CharRange const& text)
{
    auto begin = std::find_if(text.begin(), text.end(), [](char c) { return Ranges::isSpace(c); });
    auto end = std::find_if(begin, text.end(), [](char c) { return !Ranges::isSpace(c); });
    return CharRange(begin, end);
}

} // namespace

LexPatternState::LexPatternState() : _matchStates(1) {}

LexPatternState::LexPatternState(LexPattern const* pattern) : _lexical(true), _pattern(pattern)
{
    ZtAssert(pattern != nullptr);
    if (pattern->singleVariable()) {
        _matchStates.emplace_back().match = true;
    } else {
        std::size_t literal = pattern->getNode(0).isLiteral() ? 0 : 1;
        ZtAssert(literal < pattern->size() && pattern->getNode(literal).isLiteral());
        for (;;) {
            MatchState path;
            path.matches.resize(std::max<std::size_t>(pattern->maxMatchLength(), 1));
            path.matches[0].node = literal;
            if (_matchStates.empty()) {
                path.matches[0].adjacent = literal == 0;
            } else {
                auto const& before = pattern->getNode(literal - 1);
                auto const& node = pattern->getNode(literal);
                bool const opens = before.optionList() == node.optionList() && before.choice() != node.choice();
                path.matches[0].adjacent = opens ? _matchStates.back().matches[0].adjacent : false;
            }
            _matchStates.push_back(std::move(path));
            auto const next = pattern->getNode(literal).nextOption;
            if (next == 0)
                break;
            literal = next;
        }
    }
    _initialMatchStates = _activeMatchStates = _matchStates.size();
}

LexPatternState& LexPatternState::setPattern(LexPattern const* pattern)
{
    _pattern = pattern;
    return *this;
}

MessageDefinition const* LexPatternState::getDefinition() const
{
    return _pattern ? _pattern->definition() : nullptr;
}

UDSMessage const& LexPatternState::getConent() const
{
    return getDefinition()->content();
}

void LexPatternState::generateValues(MatchResolutionState& resolution, VariableCallback& callback,
                                     FunctorErrors& errors) const
{
    auto const path = resolution.headerIndex();
    ZtAssert(path < _activeMatchStates && _matchStates[path].match);
    // Validation may have tried several paths of this header: keep the typed captures of the winner's,
    // made under the event's time zone.
    bool const typed = typedFile() != nullptr;
    if (typed) {
        typeCaptures()->clear();
        typeCaptures()->setTimeZoneOffset(resolution.timezone());
        validateVarTypes(path, _parseData);
    }
    executeFunctors(resolution, errors);
    auto const* definition = getDefinition();
    for (std::size_t position = 0;; ++position) {
        auto const [typeId, value] = getVariableMatch(path, position, _parseData);
        if (typeId == 0)
            break;
        VariableType const* variable = nullptr;
        try {
            variable = definition->variable(static_cast<std::size_t>(typeId));
        } catch (Exception const&) {
            variable = nullptr;
        }
        if (variable)
            callback(*variable, value, value);
    }
    saveParsedTypeCaptureMeta(callback, *definition);
    generateFunctorMeta(resolution, callback, errors);
    if (typed)
        typeCaptures()->setTimeZoneOffset(_timezone);
}

std::size_t LexPatternState::pathBound(LexPattern const& pattern)
{
    std::map<std::uint16_t, std::uint16_t> choices;
    for (auto const& node : pattern)
        if (node.optionList() != 0)
            choices[node.optionList()] = std::max(choices[node.optionList()], node.choice());
    std::size_t bound = 1;
    for (auto const& [list, count] : choices)
        bound = std::min<std::size_t>(bound * std::max<std::uint16_t>(count, 1), 1 << 16);
    return bound;
}

void LexPatternState::reset()
{
    if (_matchStates.size() > _activeMatchStates)
        _matchStates.resize(_activeMatchStates);
    _activeMatchStates = _initialMatchStates;
    if (!_pattern->singleVariable()) {
        for (std::size_t i = 0; i < _initialMatchStates; ++i) {
            _matchStates[i].index = 0;
            _matchStates[i].match = false;
        }
    }
    _parseData = CharRange();
    typeCaptures()->clear();
    typeCaptures()->resetTimeZoneOffset();
}

void LexPatternState::reset(std::size_t length, TZVariant const& timezone)
{
    auto& path = _matchStates.front();
    path.matches.clear();
    path.matches.reserve(length);
    path.match = false;
    path.index = 0;
    _timezone = timezone;
    typeCaptures()->clear();
    typeCaptures()->setTimeZoneOffset(_timezone);
}

bool LexPatternState::match(LexEventTable& table, std::size_t path, std::uint32_t tokenId, CharRange const& found,
                            CharRange const& data, bool final)
{
    ZtAssert(path < _matchStates.size());
    if (_matchStates[path].match)
        return false;
    {
        auto& state = _matchStates[path];
        auto& current = state.matches[state.index];
        if (state.index == 0) {
            if (current.adjacent && !allSpace(data.begin(), found.begin()))
                return false;
        } else {
            auto const& previous = state.matches[state.index - 1];
            auto const& previousNode = _pattern->getNode(previous.node);
            if (tokenId == 0 && found.begin() == previous.range.end()) {
                table.updateEvent(0, LexSubscriber(this, path));
                if (!final)
                    return false;
                if (checkEnd(path, previousNode, nullptr, data))
                    return true;
            } else if (found.begin() < previous.range.end()) {
                table.updateEvent(tokenId, LexSubscriber(this, path));
                return false;
            } else if (current.adjacent) {
                if (!allSpace(previous.range.end(), found.begin()))
                    return false;
            } else if (previousNode.text().empty() && found.begin() == previous.range.end()) {
                return false;
            }
        }
        current.range = found;
    }
    auto const recorded = _matchStates[path].matches[_matchStates[path].index].node;
    auto const& recordedNode = _pattern->getNode(recorded);
    ZtAssert(recordedNode.isLiteral());
    if (recordedNode.nextToken == 0) {
        _matchStates[path].match = true;
        return true;
    }
    std::size_t const next = recordedNode.nextToken;
    ZtAssert(next < _pattern->size() && _matchStates[path].index + 1 < _matchStates[path].matches.size());
    auto const index = ++_matchStates[path].index;
    _matchStates[path].matches[index] = LiteralMatch{next, CharRange(), _pattern->adjacentLiterals(recorded, next)};
    table.updateEvent(_pattern->getNode(next).tokenId, LexSubscriber(this, path));
    std::size_t last = next;
    for (std::size_t option = _pattern->getNode(next).nextOption; option != 0;
         option = _pattern->getNode(option).nextOption) {
        auto const fork = _activeMatchStates++;
        ZtAssert(fork <= _matchStates.size());
        if (fork == _matchStates.size())
            _matchStates.emplace_back();
        _matchStates[fork] = _matchStates[path];
        _matchStates[fork].matches[index] =
            LiteralMatch{option, CharRange(), _pattern->adjacentLiterals(recorded, option)};
        table.updateEvent(_pattern->getNode(option).tokenId, LexSubscriber(this, fork));
        last = option;
    }
    if (final)
        return checkEnd(path, recordedNode, &_pattern->getNode(last), data);
    return false;
}

void LexPatternState::followPrefix(MatchState const& leader, std::vector<std::size_t> const& literals)
{
    auto& path = _matchStates.front();
    ZtAssert(!literals.empty() && literals.size() <= leader.index + 1 && literals.size() <= path.matches.size());
    path.index = literals.size() - 1;
    path.match = false;
    for (std::size_t j = 0; j < literals.size(); ++j)
        path.matches[j] = LiteralMatch{literals[j], leader.matches[j].range, leader.matches[j].adjacent};
}

void LexPatternState::followPrefixNext(std::size_t node, bool adjacent)
{
    auto& path = _matchStates.front();
    ZtAssert(path.index + 1 < path.matches.size());
    path.matches[++path.index] = LiteralMatch{node, CharRange(), adjacent};
}

bool LexPatternState::checkEnd(std::size_t path, LexPattern::LexNode const& recorded, LexPattern::LexNode const* next,
                               CharRange const& data)
{
    std::size_t const t = recorded.nextToken;
    if (t == 0)
        return false;
    if (!next) {
        if (t >= _pattern->size())
            return false;
        next = &_pattern->getNode(t);
    }
    auto const& last = _pattern->back();
    if (!next->isLiteral() || !next->text().empty() || next->nextToken != 0 || _pattern->size() != t + 2 ||
        last.type() != Pattern::Node::PAYLOAD || last.text().empty())
        return false;
    auto& state = _matchStates[path];
    state.matches[state.index].range = CharRange(data.end(), data.end());
    state.match = true;
    return true;
}

bool LexPatternState::match(CharRange const& data)
{
    ZtAssert(!_matchStates.empty());
    CharRange text = Ranges::trim(data);
    std::size_t node = 0;
    do {
        if (!matchChunk(node, text))
            return false;
        node = _pattern->getNode(node).nextChunk;
    } while (node != 0);
    auto& path = _matchStates.front();
    path.match = true;
    path.index = path.matches.size() < 2 ? 0 : path.matches.size() - 2;
    return true;
}

bool LexPatternState::matchChunk(std::size_t first, CharRange& text)
{
    std::size_t const chunkEnd = _pattern->getNode(first).nextChunk ? _pattern->getNode(first).nextChunk : _pattern->size();
    for (std::size_t alternative = first;;) {
        auto const optionEnd = _pattern->getNode(alternative).optionEnd;
        std::size_t const end = optionEnd ? optionEnd : chunkEnd;
        ZtAssert(end <= _pattern->size());
        if (matchOption(alternative, end, text))
            return true;
        if (optionEnd == 0)
            return false;
        alternative = optionEnd;
    }
}

bool LexPatternState::matchOption(std::size_t first, std::size_t end, CharRange& text)
{
    auto& matches = _matchStates.front().matches;
    auto const before = matches.size();
    CharRange rest = text;
    auto fail = [&] {
        matches.resize(before);
        return false;
    };
    for (std::size_t i = first; i < end; ++i) {
        auto const& node = _pattern->getNode(i);
        if (node.isVariable()) {
            matches.push_back(LiteralMatch{i, rest, false});
            continue;
        }
        bool const afterVariable = !matches.empty() && _pattern->getNode(matches.back().node).isVariable();
        bool const whitespace = node.text().empty();
        char const* const position = rest.begin();
        CharRange found;
        bool located = false;
        if (!whitespace) {
            std::string_view const literal(&*node.text().begin(), node.text().size());
            if (!afterVariable) {
                Ranges::trimLeft(rest);
                if (std::string_view(rest.begin(), rest.size()).starts_with(literal)) {
                    found = CharRange(rest.begin(), rest.begin() + literal.size());
                    located = true;
                }
            } else {
                auto const at = std::string_view(rest.begin(), rest.size()).find(literal);
                if (at != std::string_view::npos) {
                    found = CharRange(rest.begin() + at, rest.begin() + at + literal.size());
                    located = true;
                }
            }
        } else {
            if (afterVariable)
                Ranges::trimLeft(rest);
            found = findRun(rest);
            located = !found.empty();
        }
        if (!located) {
            if (whitespace && i + 2 == end && node.nextChunk == 0) {
                rest = CharRange(rest.end(), rest.end());
                continue;
            }
            return fail();
        }
        if (!whitespace)
            matches.push_back(LiteralMatch{i, found, false});
        std::size_t const newest = whitespace ? matches.size() : matches.size() - 1;
        if (newest > 0) {
            auto& variable = matches[newest - 1];
            auto const& variableNode = _pattern->getNode(variable.node);
            if (variableNode.type() == Pattern::Node::VARIABLE &&
                (variable.range.empty() || variable.range.end() >= position)) {
                variable.range = CharRange(std::min(position, found.begin()), found.begin());
                if (variable.range.empty() && newest > 1 && _pattern->getNode(matches[newest - 2].node).isVariable())
                    return fail();
            }
        }
        rest = CharRange(found.end(), rest.end());
    }
    text = rest;
    return true;
}

bool LexPatternState::matchCefHeader()
{
    auto& matches = _matchStates.front().matches;
    if (matches.size() < 3 || !_pattern->getNode(matches[0].node).isVariable() ||
        !_pattern->getNode(matches[1].node).isVariable())
        return false;
    auto& first = matches[0].range;
    auto& second = matches[1].range;
    Ranges::trimRight(second);
    if (first.empty() || second.empty())
        return false;
    auto const lastSpace = std::find(std::make_reverse_iterator(second.end()), std::make_reverse_iterator(second.begin()), ' ');
    if (lastSpace.base() != second.begin()) {
        auto const removed = lastSpace.base() - second.begin();
        second = CharRange(lastSpace.base(), second.end());
        first = CharRange(first.begin(), first.end() + removed);
    }
    return true;
}

std::size_t LexPatternState::getPrecedingVariableMatch(std::size_t path, std::size_t literal) const
{
    ZtAssert(path < _activeMatchStates);
    auto const& state = _matchStates[path];
    ZtAssert(literal <= state.index + 1);
    auto const& p = *_pattern;
    auto variableOrNone = [&p](std::size_t node) { return p.getNode(node).isVariable() ? node : NONE; };
    if (literal == 0) {
        auto const first = state.matches[0].node;
        if (state.matches[0].adjacent || first == 0)
            return NONE;
        if (p.getNode(first - 1).sameAlternative(p.getNode(first)))
            return variableOrNone(first - 1);
        for (std::size_t k = first; k-- > 0;)
            if (p.getNode(k).optionList() != p.getNode(first).optionList())
                return variableOrNone(k);
        return NONE;
    }
    if (literal == state.index + 1) {
        auto const last = state.matches[state.index].node;
        if (last + 1 >= p.size())
            return NONE;
        auto const& after = p.getNode(last + 1);
        if (after.isVariable() && after.sameAlternative(p.getNode(last)))
            return last + 1;
        if (p.back().isVariable() && p.back().optionList() != p.getNode(last).optionList())
            return p.size() - 1;
        return NONE;
    }
    auto const a = state.matches[literal - 1].node;
    auto const b = state.matches[literal].node;
    if (state.matches[literal].adjacent)
        return NONE;
    if (b == a + 2)
        return variableOrNone(a + 1);
    auto const& nodeA = p.getNode(a);
    auto const& nodeB = p.getNode(b);
    if (p.getNode(a + 1).isVariable() && p.getNode(a + 1).sameAlternative(nodeA))
        return a + 1;
    if (b > 0 && p.getNode(b - 1).isVariable() && p.getNode(b - 1).sameAlternative(nodeB))
        return b - 1;
    if (nodeA.optionList() == 0 && nodeB.optionList() == 0)
        return variableOrNone(b - 1);
    for (std::size_t k = b - 1; k > a; --k)
        if (p.getNode(k).optionList() != nodeB.optionList())
            return variableOrNone(k);
    return NONE;
}

CharRange LexPatternState::lexicalGap(MatchState const& state, std::size_t j, CharRange const& data) const
{
    char const* begin = j == 0 ? data.begin() : state.matches[j - 1].range.end();
    char const* end = j == state.index + 1 ? data.end() : state.matches[j].range.begin();
    if (!begin || !end || end < begin)
        return CharRange();
    return CharRange(begin, end);
}

CharRange LexPatternState::positionValue(MatchState const& state, std::size_t j, CharRange const& data) const
{
    return Ranges::trim(_lexical ? lexicalGap(state, j, data) : state.matches[j].range);
}

std::size_t LexPatternState::positionNode(std::size_t path, std::size_t j) const
{
    if (_lexical)
        return getPrecedingVariableMatch(path, j);
    auto const& entry = _matchStates[path].matches[j];
    return _pattern->getNode(entry.node).isVariable() ? entry.node : NONE;
}

CharRange LexPatternState::getVariableByIndex(std::uint16_t node, std::size_t path, CharRange const& data) const
{
    if (path >= _activeMatchStates)
        return CharRange();
    auto const& state = _matchStates[path];
    if (_lexical && _pattern->singleVariable())
        return node == 0 ? Ranges::trim(data) : CharRange();
    auto const positions = _lexical ? state.index + 2 : state.matches.size();
    for (std::size_t j = 0; j < positions; ++j)
        if (positionNode(path, j) == node)
            return positionValue(state, j, data);
    return CharRange();
}

CharRange LexPatternState::getVariableByName(StringRange const& name, std::size_t path, CharRange const& data) const
{
    if (path >= _activeMatchStates)
        return CharRange();
    auto const& state = _matchStates[path];
    if (_lexical && _pattern->singleVariable())
        return textEquals(_pattern->front().text(), name) ? Ranges::trim(data) : CharRange();
    auto const positions = _lexical ? state.index + 2 : state.matches.size();
    for (std::size_t j = 0; j < positions; ++j) {
        auto const node = positionNode(path, j);
        if (node != NONE && textEquals(_pattern->getNode(node).text(), name))
            return positionValue(state, j, data);
    }
    return CharRange();
}

std::pair<std::uint32_t, CharRange> LexPatternState::getVariableMatch(std::size_t path, std::size_t& position,
                                                                      CharRange const& data) const
{
    if (path >= _activeMatchStates)
        return {0, CharRange()};
    auto const& state = _matchStates[path];
    auto const positions = _lexical ? (_pattern->singleVariable() ? 0 : state.index + 2) : state.matches.size();
    for (; position < positions; ++position) {
        auto const node = positionNode(path, position);
        if (node == NONE)
            continue;
        auto const& patternNode = _pattern->getNode(node);
        if (patternNode.type() == Pattern::Node::VARIABLE && patternNode.variableTypeId() != 0)
            return {patternNode.variableTypeId(), positionValue(state, position, data)};
    }
    return {0, CharRange()};
}

Function::ResultType LexPatternState::getMessageId(std::size_t path, CharRange const& data) const
{
    Function::ResultType result{CharRange()};
    auto const* function = _pattern->definition()->messageIDFunction();
    if (!function)
        return result;
    Function::ArgFunctors args;
    for (auto const& arg : function->signature()) {
        CharRange value;
        if (auto const* variable = std::get_if<Variable const*>(&arg); variable && *variable)
            value = getVariableByName(StringRange((*variable)->name.begin(), (*variable)->name.end()), path, data);
        else if (auto const* name = std::get_if<std::string>(&arg))
            value = getVariableByName(StringRange(name->begin(), name->end()), path, data);
        else if (auto const* node = std::get_if<std::uint16_t>(&arg))
            value = getVariableByIndex(*node, path, data);
        args.emplace_back([value] { return Function::ArgVariant(Ranges::rangeFunctor(value)); });
    }
    function->invoke(result, args);
    return result;
}

LumivaneFile const* LexPatternState::typedFile() const
{
    auto const* definition = getDefinition();
    auto const* file = definition ? dynamic_cast<LumivaneFile const*>(definition->file()) : nullptr;
    return file && !file->getVarTypes()->empty() ? file : nullptr;
}

bool LexPatternState::validateVarTypes(CharRange const& data) const
{
    for (std::size_t path = 0; path < _activeMatchStates; ++path)
        if (_matchStates[path].match && !validateVarTypes(path, data))
            return false;
    return true;
}

bool LexPatternState::validateVarTypes(std::size_t path, CharRange const& data) const
{
    // Devices without typed variables accept every value.
    auto const* file = typedFile();
    if (!file || path >= _activeMatchStates || !_matchStates[path].match)
        return true;
    auto const& types = *file->getVarTypes();
    auto& captures = *typeCaptures();
    auto check = [&](std::size_t node, CharRange value) {
        auto const& text = _pattern->getNode(node).text();
        std::string_view const name(text.empty() ? nullptr : &*text.begin(), text.size());
        return !types.isTyped(name) || file->isVarTypeMatch(name, value, captures);
    };
    if (_lexical && _pattern->singleVariable())
        return check(0, data);
    auto const& state = _matchStates[path];
    auto const positions = _lexical ? state.index + 2 : state.matches.size();
    for (std::size_t j = 0; j < positions; ++j) {
        auto const node = positionNode(path, j);
        if (node != NONE && !check(node, _lexical ? lexicalGap(state, j, data) : state.matches[j].range))
            return false;
    }
    return true;
}

CharRange LexPatternState::getPayload(std::size_t path, CharRange const& data) const
{
    if (path >= _activeMatchStates)
        return CharRange();
    auto const& last = _pattern->back();
    if (last.type() != Pattern::Node::PAYLOAD)
        return CharRange();
    auto const& state = _matchStates[path];
    if (!last.text().empty()) {
        if (textEquals(last.text(), StringRange(rewindToStart.begin(), rewindToStart.end())))
            return data;
        auto const value = getVariableByName(last.text(), path, data);
        if (value.begin() && value.begin() >= data.begin() && value.begin() <= data.end())
            return CharRange(value.begin(), data.end());
    }
    if (state.matches.empty() || !state.matches[state.index].range.end())
        return data;
    return CharRange(state.matches[state.index].range.end(), data.end());
}

bool LexPatternState::chkChoiceContain(LexPattern::ChoiceWeight const& weight, std::vector<LiteralMatch> const& matches,
                                       std::size_t& position, bool preferred) const
{
    auto const& list = preferred ? weight.preferred : weight.others;
    if (position >= matches.size())
        return false;
    auto start = std::find(list.begin(), list.end(), static_cast<std::int16_t>(matches[position].node));
    if (start == list.end())
        return false;
    for (auto it = start; it != list.end() && *it != -1; ++it, ++position)
        if (position >= matches.size() || matches[position].node != static_cast<std::size_t>(*it))
            return false;
    return true;
}

bool LexPatternState::overwriteMatchPath(std::size_t path, LexPatternState const& other, std::size_t otherPath) const
{
    auto const& mine = _matchStates[path];
    auto const& theirs = other._matchStates[otherPath];
    std::vector<LiteralMatch> const a(mine.matches.begin(), mine.matches.begin() + static_cast<long>(mine.index + 1));
    std::vector<LiteralMatch> const b(theirs.matches.begin(),
                                      theirs.matches.begin() + static_cast<long>(theirs.index + 1));
    auto const& weight = _pattern->getChoiceWeight();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].node == b[j].node) {
            ++i;
            ++j;
            continue;
        }
        if (!chkChoiceContain(weight, a, i, true) || !chkChoiceContain(weight, b, j, false))
            return false;
    }
    return i == a.size() && j == b.size();
}

bool LexPatternState::overwriteMatchString(std::size_t path, LexPatternState const& other, std::size_t otherPath) const
{
    auto const& mine = _matchStates[path];
    auto const& theirs = other._matchStates[otherPath];
    auto const count = std::min(mine.index, theirs.index) + 1;
    for (std::size_t k = 0; k < count; ++k)
        if (mine.matches[k].node != theirs.matches[k].node)
            return _pattern->choiceContain(mine.matches[k].node, theirs.matches[k].node);
    return false;
}

} // namespace zt::lumivane
