#include "ZtLogParse/ScanPattern.h"

#include "ZtLogParse/PatternCompile.h"

#include "ZtLogParse/LumivaneFile.h"
#include "ZtLogParse/MatchResults.h"

#include <algorithm>
#include <map>

namespace zt::lumivane {

namespace {

[[noreturn]] void tagvalError(char const* message, char const* function, int line)
{
    ThrowException(ContentException(message, "", 0), function, line);
}

// Name order of the tag-value binary search: bytes compared as signed 8-bit values.
bool nameValueOrderLess(StringRange const& a, StringRange const& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<signed char>(x) < static_cast<signed char>(y);
    });
}

std::string trimmed(std::string const& text)
{
    auto range = detail::stringRange(text);
    Ranges::trim(range);
    return std::string(range.begin(), range.end());
}

// The functions whose variable arguments a message's nodes capture.
template <class Visit>
void forEachFunctor(UDSMessage const& message, bool contentItems, Visit visit)
{
    if (contentItems) {
        for (auto const& item : message.content) {
            if (auto const* forced = std::get_if<Forced>(&item))
                visit(forced->function.get());
            else if (auto const* context = std::get_if<Context>(&item))
                visit(context->function.get());
        }
        return;
    }
    for (auto const& forced : message.functors)
        visit(forced.function.get());
}

} // namespace

ScanPattern::ScanPattern(std::size_t group, std::size_t priority, MessageDefinition const* definition,
                         UDSMessage const& message, std::uint32_t parseType)
    : Pattern(group, priority, definition), _parseType(parseType)
{
    compileNodes(message);
    if (_parseType == MessageDefinition::NAMEVALUE) {
        _valueSep = definition->getNameValueDelim();
        _pairSep = definition->getNameValuePairDelim();
        _pairSepEscape = definition->getPairDelimEscape();
        _beginEncap = definition->getBeginEncap();
        _endEncap = definition->getEndEncap();
        _valueSepEscape = definition->getNameValDelimEscape();
        _pairSepIsSpace = _pairSep == " ";
        _allowMissingField = definition->allowMissingField();
        initializeNameVal();
    }
    if (definition->deviceName() == "cef")
        return;
    // A legacy definition attaches its functions to content items; the newer format lists them.
    bool const legacy = definition->getContentVersion() == 1;
    if (!legacy && _parseType == MessageDefinition::PROTOBUF)
        return;
    forEachFunctor(message, legacy, [this](Function* f) { detail::bindFunctionArguments(f, _contentNodes); });
}

ScanPattern::ScanPattern(MessageDefinition const* definition, UDSMessage const& message, std::uint32_t parseType,
                         std::string const& valueSep, char valueSepEscape, std::string const& pairSep,
                         char pairSepEscape, char beginEncap, char endEncap)
    : Pattern(0, 1, definition), _valueSep(valueSep), _pairSep(pairSep), _valueSepEscape(valueSepEscape),
      _pairSepEscape(pairSepEscape), _beginEncap(beginEncap), _endEncap(endEncap), _parseType(parseType),
      _pairSepIsSpace(pairSep == " ")
{
    compileNodes(message);
    if (_parseType == MessageDefinition::NAMEVALUE)
        initializeNameVal();
    forEachFunctor(definition->content(), false,
                   [this](Function* f) { detail::bindFunctionArguments(f, _contentNodes); });
}

ScanPattern::~ScanPattern() = default;

void ScanPattern::compileNodes(UDSMessage const& message)
{
    _typedFile = _definition ? dynamic_cast<LumivaneFile const*>(_definition->file()) : nullptr;
    detail::createNodeList(_definition, message, _contentNodes, false, &_optionalNodes, &_requiredNodes);
    initialize();
}

void ScanPattern::initialize()
{
    std::size_t chunk = 0;
    std::size_t alternative = 0;
    for (std::size_t i = 1; i < _contentNodes.size(); ++i) {
        auto const& node = _contentNodes[i];
        if (node.optionList() == _contentNodes[chunk].optionList()) {
            if (node.choice() != _contentNodes[alternative].choice()) {
                _contentNodes[alternative].nextOption = static_cast<std::uint16_t>(i);
                alternative = i;
            }
        } else {
            _contentNodes[chunk].nextChunk = static_cast<std::uint16_t>(i);
            chunk = alternative = i;
        }
    }
}

void ScanPattern::initializeNameVal()
{
    std::vector<std::size_t> names;
    names.reserve(_contentNodes.size() / 2 + 1);
    bool const clean = _definition->getContentVersion() != 2;
    std::string const pairSep = trimmed(_pairSep);
    std::string const valueSep = trimmed(_valueSep);
    for (std::size_t i = 0; i < _contentNodes.size();) {
        auto& node = _contentNodes[i];
        if (node.isVariable())
            tagvalError("Encountered value field when expecting name field in tagval message", __PRETTY_FUNCTION__,
                        __LINE__);
        names.push_back(i);
        StringRange text = node.text();
        if (clean && !text.empty()) {
            if (!pairSep.empty() && std::string_view(&*text.begin(), text.size()).starts_with(pairSep))
                text = StringRange(text.begin() + static_cast<long>(pairSep.size()), text.end());
            if (!valueSep.empty() && !text.empty()) {
                auto const at = std::string_view(&*text.begin(), text.size()).find(valueSep);
                if (at != std::string_view::npos && at + valueSep.size() == static_cast<std::size_t>(text.size()))
                    text = StringRange(text.begin(), text.begin() + static_cast<long>(at));
            }
        }
        Ranges::trim(text);
        node.setText(text);
        if (text.empty()) {
            if (i + 1 == _contentNodes.size()) {
                _contentNodes.pop_back();
                names.pop_back();
                break;
            }
            tagvalError("Invalid name field in tagval message", __PRETTY_FUNCTION__, __LINE__);
        }
        if (_pairSepIsSpace && std::find(text.begin(), text.end(), ' ') != text.end())
            _nameHasSpace = true;
        if (i + 1 >= _contentNodes.size())
            tagvalError("Missing last value field in tagval message", __PRETTY_FUNCTION__, __LINE__);
        i += 2;
    }
    // Stable, so that equal names keep their content order and every load compiles alike.
    std::stable_sort(names.begin(), names.end(), [this](std::size_t a, std::size_t b) {
        return nameValueOrderLess(_contentNodes[a].text(), _contentNodes[b].text());
    });
    std::vector<ScanNode> sorted;
    sorted.reserve(_contentNodes.size());
    std::map<std::int16_t, std::int16_t> moved;
    for (std::size_t k = 0; k < names.size(); ++k) {
        auto const p = names[k];
        ZtAssert(p + 1 < _contentNodes.size());
        sorted.push_back(_contentNodes[p]);
        sorted.push_back(_contentNodes[p + 1]);
        moved[static_cast<std::int16_t>(p)] = static_cast<std::int16_t>(2 * k);
        // Value nodes move with their names, so that index lists naming them stay right.
        moved[static_cast<std::int16_t>(p + 1)] = static_cast<std::int16_t>(2 * k + 1);
    }
    for (auto* list : {&_optionalNodes, &_requiredNodes})
        for (auto& entry : *list)
            if (auto found = moved.find(entry); found != moved.end())
                entry = found->second;
    _contentNodes = std::move(sorted);
}

bool ScanPattern::match(CharRange const& data, MatchResults& results) const
{
    results.clear();
    results.reserve(_contentNodes.size());
    CharRange range = Ranges::trim(data);
    switch (_parseType) {
    case MessageDefinition::UNSTRUCTURED:
        break;
    default:
        // Name-value, JSON and XML bodies have matchers of their own; protocol-buffer events never
        // reach a scan pattern.
        return false;
    }
    if (_contentNodes.empty())
        return true;
    for (std::size_t chunk = 0;;) {
        if (!matchChunk(chunk, chunk, range, results))
            return false;
        chunk = _contentNodes[chunk].nextChunk;
        if (chunk == 0)
            return true;
    }
}

bool ScanPattern::typeCheck(MatchNode& node, MatchResults& results) const
{
    if (!_typedFile)
        return true;
    std::string_view const name(node.name.empty() ? nullptr : &*node.name.begin(), node.name.size());
    CharRange value = node.range;
    if (!_typedFile->isVarTypeMatch(name, value, *results.typeCaptures()))
        return false;
    node.range = value;
    return true;
}

bool ScanPattern::matchChunk(std::size_t chunk, std::size_t firstAlternative, CharRange& range,
                             MatchResults& results) const
{
    auto const next = _contentNodes[chunk].nextChunk;
    bool const lastChunk = next == 0;
    std::size_t const chunkEnd = lastChunk ? _contentNodes.size() : next;
    std::size_t alternative = firstAlternative;
    while (alternative < chunkEnd) {
        auto const nextOption = _contentNodes[alternative].nextOption;
        std::size_t const optionEnd = nextOption != 0 ? nextOption : chunkEnd;
        ZtAssert(optionEnd <= _contentNodes.size());
        results.beginMatchOption();
        std::size_t failChunk = chunk;
        if (matchOption(alternative, optionEnd, range, results, failChunk, lastChunk))
            return true;
        results.rollbackMatchOption();
        if (failChunk == chunk) {
            alternative = optionEnd;
            continue;
        }
        // A variable of an earlier chunk did not fit its type once this chunk cut it: try that
        // chunk's next alternative, then this chunk again from its first.
        ZtAssert(!results.empty());
        auto const retry = results.back().nextAlternative;
        if (retry == 0)
            return false;
        std::size_t resume = results.size();
        while (resume > 0 && results[resume - 1].chunk == failChunk)
            --resume;
        if (resume > 0) {
            auto& node = results[resume - 1];
            if (node.type == Node::LITERAL) {
                range = CharRange(node.range.end(), range.end());
            } else {
                node.range = CharRange(node.range.begin(), range.end());
                range = node.range;
            }
        } else {
            // The chunk that failed is the first: it starts again where the body starts.
            range = CharRange(results.front().range.begin(), range.end());
        }
        results.rollbackMatchOption();
        if (!matchChunk(failChunk, retry, range, results))
            return false;
        alternative = firstAlternative;
    }
    return false;
}

bool ScanPattern::matchOption(std::size_t start, std::size_t end, CharRange& range, MatchResults& results,
                              std::size_t& failChunk, bool lastChunk) const
{
    CharRange rest = range;
    if (start < end && _contentNodes[start].isLiteral() && !results.empty() && results.back().type == Node::LITERAL)
        Ranges::trimLeft(rest);
    std::size_t const nextAlternative = _contentNodes[start].nextOption;
    std::size_t const chunk = failChunk;
    auto append = [&](std::size_t i, CharRange const& value) {
        auto const& node = _contentNodes[i];
        auto& added = results.emplace_back();
        added.type = node.type();
        added.index = i;
        added.name = node.text();
        added.range = value;
        added.variableTypeId = node.variableTypeId();
        added.nextAlternative = nextAlternative;
        added.chunk = chunk;
    };
    // A variable whose end is now known must fit its type; one of an earlier chunk may send
    // matching back into that chunk.
    auto fits = [&](MatchNode& variable) {
        if (typeCheck(variable, results))
            return true;
        failChunk = variable.chunk;
        return false;
    };
    for (std::size_t i = start; i < end; ++i) {
        auto const& node = _contentNodes[i];
        if (node.isVariable()) {
            if (!results.empty() && results.back().type == Node::VARIABLE) {
                // Two adjacent variables: the first takes the next word. A run of blanks separates
                // them as one, so that no variable is left with an empty value.
                Ranges::trimLeft(rest);
                auto const blank = std::find_if(rest.begin(), rest.end(), [](char c) { return Ranges::isSpace(c); });
                if (blank == rest.end() && node.type() == Node::VARIABLE)
                    return false;
                if (blank == rest.begin())
                    return false;
                auto& previous = results.back();
                previous.range = CharRange(rest.begin(), blank);
                rest = blank == rest.end() ? CharRange(rest.end(), rest.end()) : CharRange(blank + 1, rest.end());
                if (!fits(previous))
                    return false;
            }
            append(i, rest);
            continue;
        }
        auto const& text = node.text();
        char const* found = nullptr;
        if (results.empty() || results.back().type == Node::LITERAL) {
            if (static_cast<std::size_t>(rest.size()) >= static_cast<std::size_t>(text.size()) &&
                std::equal(text.begin(), text.end(), rest.begin()))
                found = rest.begin();
        } else {
            auto const at = std::search(rest.begin(), rest.end(), text.begin(), text.end());
            if (at != rest.end() || text.empty())
                found = at;
        }
        if (!found)
            return false;
        auto const length = static_cast<std::ptrdiff_t>(text.size());
        append(i, CharRange(found, found + length));
        rest = CharRange(found + length, rest.end());
        if (results.size() >= 2) {
            auto& previous = results[results.size() - 2];
            if (previous.type == Node::VARIABLE) {
                previous.range = CharRange(previous.range.begin(), found);
                if (!fits(previous))
                    return false;
            }
        }
    }
    if (lastChunk && !results.empty() && results.back().type == Node::VARIABLE && !typeCheck(results.back(), results))
        return false;
    range = rest;
    return true;
}

} // namespace zt::lumivane
