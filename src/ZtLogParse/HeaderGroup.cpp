#include "ZtLogParse/HeaderGroup.h"

#include "ZtLogParse/ContentException.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/ParseFile.h"

#include "ZtCore/ZtI18n.h"

#include <boost/exception/exception.hpp>

#include <algorithm>
#include <string_view>

namespace zt::lumivane {

namespace {

std::string_view view(CharRange const& range)
{
    return range.empty() ? std::string_view() : std::string_view(range.begin(), range.size());
}

// Items of a comma-separated device list, trimmed; runs of commas and blank items give nothing.
template <class Visit>
void forEachListItem(CharRange const& list, Visit visit)
{
    char const* begin = list.begin();
    while (begin != list.end()) {
        char const* end = std::find(begin, list.end(), ',');
        auto const item = Ranges::trim(CharRange(begin, end));
        if (!item.empty() && !visit(item))
            return;
        begin = end == list.end() ? end : end + 1;
    }
}

std::string deviceType(HeaderGroup::Match const& match)
{
    return match.definition()->deviceName();
}

} // namespace

void SharedHeaderGroup::add(std::string const& fileName, std::uint64_t order, MessageDefinition* definition)
{
    if (!definition->messageIDFunction())
        ThrowException(ContentException(fi18n("Header does not define messageid variable or attribute."), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    auto const& content = definition->content().content;
    if (content.empty() || !std::holds_alternative<PayloadElement>(content.back()))
        ThrowException(ContentException(fi18n("Header content does not end with payload."), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    if (_fileNames.empty() || _fileNames.back() != fileName) {
        _fileNames.push_back(fileName);
        _headerCounts.push_back(0);
    }
    auto pattern = std::make_unique<LexPattern>(_fileNames.size() - 1, order, definition, _strings);
    bool const fileDiscoverable = !definition->file() || definition->file()->discoverable();
    addPattern(std::move(pattern),
               fileDiscoverable && definition->discoverable() != MessageDefinition::NOT_DISCOVERABLE);
    ++_headerCounts.back();
}

void SharedHeaderGroup::skipFile(std::string const& fileName)
{
    _fileNames.push_back(fileName);
    _headerCounts.push_back(0);
}

void SharedHeaderGroup::initialize()
{
    SharedLexGroup::initialize(_tokens);
}

bool SharedHeaderGroup::getGroupId(CharRange const& name, std::size_t& group) const
{
    for (std::size_t g = 0; g < _fileNames.size(); ++g) {
        if (_fileNames[g] == view(name)) {
            group = g;
            return true;
        }
    }
    return false;
}

std::pair<std::size_t, std::size_t> SharedHeaderGroup::getPatternRange(CharRange const& name) const
{
    std::size_t group = 0;
    if (!getGroupId(name, group))
        return {_patterns.size(), _patterns.size()};
    auto const first = std::find_if(_patterns.begin(), _patterns.end(), [group](auto const& p) { return p->group() == group; });
    if (first == _patterns.end())
        return {_patterns.size(), _patterns.size()};
    auto const end = std::find_if(first, _patterns.end(), [group](auto const& p) { return p->group() != group; });
    return {static_cast<std::size_t>(first - _patterns.begin()), static_cast<std::size_t>(end - _patterns.begin())};
}

std::size_t SharedHeaderGroup::headerCount(std::size_t group) const
{
    return group < _headerCounts.size() ? _headerCounts[group] : 0;
}

HeaderGroup::HeaderGroup() : _ownTrace(*this), _trace(&_ownTrace) {}

HeaderGroup::HeaderGroup(ParseTraceLogger& trace) : _ownTrace(*this), _trace(&trace) {}

void HeaderGroup::initialize(std::shared_ptr<SharedHeaderGroup const> shared, bool shareRuns)
{
    _shared = std::move(shared);
    initializeStates(*_shared, _shared->getTokens().size(), shareRuns);
    resetHeaderState();
}

CharRange HeaderGroup::messageIdText(Function::ResultType const& value)
{
    if (auto const* range = std::get_if<CharRange>(&value))
        return *range;
    if (auto const* text = std::get_if<std::string>(&value))
        return Ranges::makeCharRange(*text);
    if (auto const* pair = std::get_if<Function::StrResultPair>(&value))
        return pair->first;
    return CharRange();
}

CharRange HeaderGroup::messageId(LexPatternState const& state, std::size_t path, Function::ResultType& storage) const
{
    try {
        storage = state.getMessageId(path, _data);
    } catch (boost::exception const&) {
        return CharRange();
    }
    return messageIdText(storage);
}

LexPatternState& HeaderGroup::directedState(std::size_t index)
{
    while (_directedStates.size() <= index)
        _directedStates.push_back(std::make_shared<LexPatternState>());
    return *_directedStates[index];
}

std::shared_ptr<Group> HeaderGroup::findGroup(MessageGroups const& groups, std::size_t group, CharRange const& id) const
{
    if (group >= groups.size())
        return nullptr;
    auto const found = groups[group].find(id);
    return found == groups[group].end() ? nullptr : found->second;
}

HeaderGroup::HeaderMatchResult HeaderGroup::findDeviceMatch(MessageGroups const& groups, CharRange const& device,
                                                            bool cef, std::string& deviceName,
                                                            TZVariant const& timezone)
{
    bool const isCef = cef && view(device) == "cef";
    std::size_t g = 0;
    if (!_shared->getGroupId(device, g))
        return HeaderMatchResult::makeResult(false, isCef);
    // A device named twice in one event (a hint "a,a", or a hint and a mapping) is tried once.
    if (_directedTried[g])
        return HeaderMatchResult::makeResult(false, isCef);
    _directedTried[g] = true;
    auto const [first, end] = _shared->getPatternRange(device);
    auto const& patterns = _shared->getPatterns();
    std::size_t used = _directedUsed;
    bool taken = false;
    bool stopped = false;
    std::size_t takenPosition = 0;
    LexPattern const* takenPattern = nullptr;
    std::uint64_t takenOrder = 0;
    for (std::size_t p = first; p < end; ++p) {
        auto const& pattern = *patterns[p];
        auto& state = directedState(used);
        state.setPattern(&pattern).reset(pattern.size(), timezone);
        state.setParseData(_data);
        if (!state.match(_data) || !state.validateVarTypes(_data))
            continue;
        if (isCef && pattern.front().isVariable())
            state.matchCefHeader();
        Function::ResultType storage;
        auto const id = messageId(state, 0, storage);
        if (id.empty())
            continue;
        auto group = findGroup(groups, pattern.group(), id);
        bool const found = group != nullptr;
        if (!found && !isCef && (taken || !pattern.definition()->isContentMapped()))
            continue;
        std::uint64_t const order = pattern.priority() + (found ? 0 : end - first);
        auto& entry = _fileMatchPriority[g];
        if (entry.first != 0 && order >= entry.first)
            continue;
        ++used;
        if (entry.first != 0) {
            entry.first = order;
            _patternMatches[entry.second] = Match(&state, 0, group);
        } else {
            entry = {order, _patternMatches.size()};
            _patternMatches.emplace_back(&state, 0, group);
        }
        if (!isCef)
            _patternMatches[entry.second].setValid(true);
        taken = true;
        takenPosition = entry.second;
        takenPattern = &pattern;
        takenOrder = order;
        if (isCef) {
            StringRange type;
            if (auto const* pair = std::get_if<Function::StrResultPair>(&storage))
                type = pair->second;
            if (!type.empty())
                deviceName.assign(type.begin(), type.end());
            else if (!found)
                deviceName.assign(id.begin(), id.end());
        }
        if (found || isCef) {
            stopped = true;
            break;
        }
    }
    _directedUsed = used;
    (void)takenPosition;
    if (taken)
        _allHeaderMatches[takenPattern->definition()->file()].push_back(
            ConfidenceMatch{takenPattern->matchPriority(), takenOrder, false, false});
    return HeaderMatchResult::makeResult(stopped, isCef);
}

bool HeaderGroup::findCefDeviceMatch(MessageGroups const& groups, std::string& deviceName)
{
    static std::string const cef = "cef";
    return findDeviceMatch(groups, Ranges::makeCharRange(cef), true, deviceName, TZVariant()).matched();
}

HeaderGroup::HeaderSearchResult HeaderGroup::findHeaderMatch(MessageGroups const& groups, CharRange const& deviceList,
                                                             CharRange const& messageId,
                                                             std::vector<std::string> const& mappedDevices,
                                                             TZVariant const& timezone, bool cef)
{
    HeaderMatchType type = NoMatch;
    std::string name;
    bool isCef = false;
    std::shared_ptr<Group> group;
    std::string firstDevice;
    std::size_t count = 0;
    forEachListItem(deviceList, [&](CharRange const& item) {
        ++count;
        if (firstDevice.empty())
            firstDevice.assign(item.begin(), item.end());
        std::size_t g = 0;
        if (!messageId.empty() && _shared->getGroupId(item, g)) {
            if (auto found = findGroup(groups, g, messageId)) {
                name.assign(item.begin(), item.end());
                group = std::move(found);
                type = MessageIdMatch;
                return false;
            }
        }
        auto const result = findDeviceMatch(groups, item, cef, name, timezone);
        if (result.matched()) {
            isCef = result.isCef();
            return false;
        }
        return true;
    });
    if (type == NoMatch && !_patternMatches.empty())
        type = DeviceListMatch;
    if (type == NoMatch) {
        for (auto const& device : mappedDevices) {
            ++count;
            if (firstDevice.empty())
                firstDevice = device;
            auto const result = findDeviceMatch(groups, Ranges::makeCharRange(device), cef, name, timezone);
            if (result.matched()) {
                isCef = result.isCef();
                break;
            }
        }
        if (!_patternMatches.empty())
            type = MappedDeviceMatch;
    }
    if (!cef && type == NoMatch && count == 1)
        name = firstDevice;
    return {type, name, isCef, group};
}

void HeaderGroup::processLexicalMatches(MessageGroups const& groups, bool final)
{
    if (_eventMatches.empty())
        return;
    ZtAssert(!_tokenMatches.empty());
    std::size_t token = 0;
    std::optional<LexSubscriber> lastSaved;
    for (std::size_t e = 0; e < _eventMatches.size(); ++e) {
        while (e >= _tokenMatches[token].end) {
            ++token;
            ZtAssert(token < _tokenMatches.size());
        }
        auto const [state, path] = _eventMatches[e];
        auto const& report = _tokenMatches[token];
        takeLeaderMatches(state, path);
        auto const* run = leadsAtLast(state, path);
        if (run)
            _runLeader = state->getMatch(0);
        processStep(groups, state, path, report, final, lastSaved);
        if (!run || (!state->getMatch(0).match && state->getMatch(0).index == run->last))
            continue;
        // The leader took the last literal of the run its group shares: the others take it too. A
        // blank right behind the previous literal also makes each of them wait for the next blank.
        bool const again = report.tokenId == 0 && run->last > 0 &&
                           report.range.begin() == _runLeader.matches[run->last - 1].range.end();
        for (auto const& follower : run->followers) {
            if (follower.eager || again) {
                follower.state->followPrefix(_runLeader, follower.literals);
                processStep(groups, follower.state, 0, report, final, lastSaved);
            } else {
                _eventTable.updateEvent(follower.nextToken, LexSubscriber(follower.state, 0));
                _waitingSince[static_cast<std::size_t>(follower.state - _states.data())] = _eventNumber;
            }
        }
    }
    _eventMatches.clear();
    _tokenMatches.clear();
}

void HeaderGroup::processStep(MessageGroups const& groups, LexPatternState* state, std::size_t path,
                              TokenMatch const& report, bool final, std::optional<LexSubscriber>& lastSaved)
{
    touch(state);
    {
        if (!state->match(_eventTable, path, report.tokenId, report.range, _data, final))
            return;
        auto const& pattern = *state->getPattern();
        auto const g = pattern.group();
        ZtAssert(g < _shared->fileCount());
        std::uint64_t const p = pattern.priority();
        auto const* definition = pattern.definition();
        auto const* file = definition->file();
        auto& entry = _fileMatchPriority[g];
        std::uint64_t best = entry.first;
        bool keep = true;
        std::uint64_t invalidated = 0;
        if (best != 0 && best < p) {
            if (!_patternMatches[entry.second].validate(_data)) {
                invalidated = best;
                best += 2 * _shared->headerCount(g);
                auto& confidences = _allHeaderMatches[file];
                if (!confidences.empty() && confidences.back().orderPriority == invalidated)
                    confidences.back().invalid = true;
            } else {
                keep = false;
            }
        }
        if (best == p && _tokenMatches.size() == 1) {
            if (pattern.weightChoice()) {
                auto const& other = lastSaved ? *lastSaved : _eventMatches[0];
                if (!state->overwriteMatchPath(path, *other.first, other.second))
                    return;
            } else if (pattern.weightSubStrChoice()) {
                ZtAssert(entry.second < _patternMatches.size());
                auto const& stored = _patternMatches[entry.second];
                if (!state->overwriteMatchString(path, *stored.state, stored.path))
                    return;
            } else {
                return;
            }
        }
        Function::ResultType storage;
        auto const id = messageId(*state, path, storage);
        if (id.empty())
            return;
        auto const mp = pattern.matchPriority();
        bool const lowOn = adjustDynamicThreshold(mp);
        auto group = findGroup(groups, g, id);
        _trace->init(pattern, id);
        if (invalidated != 0)
            _trace->append("Previous Match Invalidated");
        bool const hardcoded = definition->hasHardcodedMessageID();
        bool lowSkip = false;
        if (!group) {
            _trace->append("No Group ID");
            if (mp <= _highThreshold) {
                if (highThresholdOff() || !keep || best == 0) {
                    _trace->logSkipOnHigh(highThresholdOff(), best);
                    return;
                }
                _trace->append("Below High");
            }
        } else {
            lowSkip = lowOn && mp <= _lowThreshold && hardcoded;
            if (lowSkip && (!keep || best == 0)) {
                _trace->logSkipOnLow(keep);
                return;
            }
        }
        bool validationFailed = false;
        if (keep) {
            lastSaved = LexSubscriber(state, path);
            std::uint64_t const order = group ? p : p + _shared->headerCount(g);
            if (best == 0) {
                entry = {order, _patternMatches.size()};
                _patternMatches.emplace_back(state, path, group);
            } else if (order <= best) {
                ZtAssert(entry.second < _patternMatches.size());
                Match match(state, path, group);
                if (!match.validate(_data)) {
                    _trace->append("Type Validation Failed");
                    keep = false;
                    validationFailed = true;
                } else {
                    entry.first = order;
                    _patternMatches[entry.second] = match;
                }
            } else {
                keep = false;
            }
        }
        _trace->logSaveMatch(keep);
        if (!lowSkip && !validationFailed)
            _allHeaderMatches[file].push_back(ConfidenceMatch{mp, pattern.priority(), hardcoded, false});
    }
}

void HeaderGroup::resetHeaderState()
{
    LexGroup::reset();
    _fileMatchPriority.assign(_shared->fileCount(), {0, 0});
    _patternMatches.clear();
    _allHeaderMatches.clear();
    _highestMatchPriority = 0;
    _lowThreshold = 0;
    _highThreshold = UNSET;
    _directedUsed = 0;
    _directedTried.assign(_shared->fileCount(), false);
}

bool HeaderGroup::adjustDynamicThreshold(std::uint16_t matchPriority)
{
    auto const percent = _shared->thresholdPercent();
    if (percent == 0)
        return false;
    if (matchPriority > _highestMatchPriority) {
        ZtAssert(percent <= 99);
        _highestMatchPriority = matchPriority;
        std::uint32_t const divisor = 100000u / percent;
        std::uint32_t const low = (std::uint32_t(matchPriority) * 1000u) / divisor;
        if (low != 0) {
            _lowThreshold = low;
            auto const minimum = _shared->thresholdMinimum();
            if (minimum != 0 && matchPriority >= minimum)
                _highThreshold = matchPriority - low;
        }
    }
    return _lowThreshold != 0;
}

void HeaderGroup::processThresholds()
{
    if (_patternMatches.size() <= 1)
        return;
    if (!adjustDynamicThreshold(_patternMatches.front().pattern().matchPriority()))
        return;
    std::deque<Match> kept;
    for (auto& match : _patternMatches) {
        auto const& pattern = match.pattern();
        auto const mp = pattern.matchPriority();
        char const* reason = nullptr;
        if (match.invalid())
            reason = "Invalidated";
        else if (mp <= _highThreshold && !match.group)
            reason = "Below High - No Group ID";
        else if (mp <= _lowThreshold && match.definition()->hasHardcodedMessageID())
            reason = "Below Low - Hardcoded Group ID";
        _trace->init(pattern);
        if (reason) {
            _trace->append("Remove");
            _trace->log(reason);
        } else {
            _trace->log("Keep");
            kept.push_back(match);
        }
    }
    _patternMatches = std::move(kept);
    for (auto& [file, confidences] : _allHeaderMatches)
        for (auto& confidence : confidences)
            if (confidence.hardcoded && confidence.matchPriority <= _lowThreshold)
                confidence.invalid = true;
}

void HeaderGroup::sortMatch()
{
    if (_patternMatches.size() > 1) {
        // Stable: matches that compare equal keep the order they were found in, so every run of
        // the same content ranks alike.
        std::stable_sort(_patternMatches.begin(), _patternMatches.end(), [](Match const& a, Match const& b) {
            auto const* da = a.definition();
            auto const* db = b.definition();
            if (da->discoverable() != db->discoverable())
                return da->discoverable() > db->discoverable();
            if (a.pattern().matchPriority() != b.pattern().matchPriority())
                return a.pattern().matchPriority() > b.pattern().matchPriority();
            return da->deviceName() < db->deviceName();
        });
        if (_patternMatches.front().definition()->force()) {
            std::erase_if(_patternMatches, [](Match const& m) { return !m.definition()->force(); });
        }
    }
    processThresholds();
}

bool HeaderGroup::filterMatch(std::string const& name, bool byMessageId)
{
    if (byMessageId) {
        auto const found = std::find_if(_patternMatches.begin(), _patternMatches.end(),
                                        [&name](Match const& m) { return m.definition()->id() == name; });
        if (found == _patternMatches.end()) {
            sortMatch();
            return false;
        }
        Match const chosen = *found;
        _patternMatches.assign(1, chosen);
        return false;
    }
    bool const isList = name.find(',') != std::string::npos;
    std::optional<std::size_t> chosen;
    std::size_t bestPosition = std::string::npos;
    for (std::size_t i = 0; i < _patternMatches.size(); ++i) {
        auto const type = deviceType(_patternMatches[i]);
        if (type == name) {
            chosen = i;
            break;
        }
        if (!isList || type.empty())
            continue;
        auto const at = name.find(type);
        if (at == std::string::npos)
            continue;
        auto const after = at + type.size();
        if (after != name.size() && name[after] != ',')
            continue;
        if (at == 0) {
            chosen = i;
            break;
        }
        if (at < bestPosition) {
            bestPosition = at;
            chosen = i;
        }
    }
    if (chosen) {
        Match const match = _patternMatches[*chosen];
        _patternMatches.assign(1, match);
        return false;
    }
    _patternMatches.clear();
    return !isList;
}

std::string HeaderGroup::prioritizeMatches(CharRange const& deviceList, std::vector<std::string> const& preferred,
                                           std::string const& deviceType, bool dropOthers)
{
    std::string result;
    std::size_t front = 0;
    auto promote = [&](std::string_view device) {
        if (device.empty() || device == "cef")
            return;
        for (std::size_t i = front; i < _patternMatches.size(); ++i) {
            if (lumivane::deviceType(_patternMatches[i]) == device) {
                std::swap(_patternMatches[i], _patternMatches[front]);
                ++front;
            }
        }
        if (result.empty())
            result = device;
    };
    forEachListItem(deviceList, [&](CharRange const& item) {
        promote(view(item));
        return true;
    });
    for (auto const& device : preferred)
        promote(device);
    promote(deviceType);
    if (dropOthers && !result.empty())
        _patternMatches.erase(_patternMatches.begin() + static_cast<long>(front), _patternMatches.end());
    return result;
}

void HeaderGroup::invalidateConfidenceMatch(ParseFile const* file, std::uint64_t orderPriority)
{
    for (auto& confidence : _allHeaderMatches[file])
        if (confidence.orderPriority == orderPriority)
            confidence.invalid = true;
}

} // namespace zt::lumivane
