#include "ZtParse/ParseRulesScanningParser.h"

#include "ZtContent/ScanTree.h"
#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/PacketData.h"
#include "ZtParse/ScanningParserState.h"
#include "ZtUtils/Values/Variant.h"

#include <algorithm>

namespace zt {

ParseRulesScanningParser::ParseRulesScanningParser(std::shared_ptr<ScanningParserState> state, RuleSource source,
                                                   std::shared_ptr<ScanTreeFactory> scanTree)
    : ScanningParserBase(std::move(state), lumivane::ScannerType::PARSE_RULES),
      _matchHandler([this](ParseRuleMatchInfo const& match) { onMatch(match); }), _source(std::move(source)),
      _scanTree(scanTree ? std::move(scanTree) : std::make_shared<ScanTreeFactory>()), _scanResult(0)
{
}

void ParseRulesScanningParser::parserInit()
{
    if (_source) {
        for (auto const& device : _source()) {
            if (device.rules) {
                addParseRules(device);
            }
        }
    }
    bool singleByte = false;
    for (auto const& token : _tokens) {
        _lexer.addToken(token);
        singleByte = singleByte || token.getLength() == 1;
    }
    // A one-byte literal is found only when the lexer starts a match at every byte.
    _lexer.setSingleByteTokens(singleByte);
    _lexer.build(_scanTree);
    Log::log(LogLevel::Debug, "Parse", fi18n("Parser %1% loaded with %2% tokens", getName(), _tokens.size()));
}

void ParseRulesScanningParser::addParseRules(DeviceRules const& device)
{
    auto const groupId = static_cast<uint32_t>(_parseRuleByDevice.size());
    // A copy of our own: the handles registered below belong to this parser manager, while the
    // device file's rules are shared by every parse worker.
    auto rules = std::make_shared<lumivane::ParseRules>(*device.rules);
    _parseRuleByDevice.push_back(rules);
    _deviceGroups.try_emplace(device.deviceType, groupId);
    if (device.deviceType == "default") {
        _deviceGroups.try_emplace("unknown", groupId);
    }
    for (uint32_t index = 0; index < rules->size(); ++index) {
        auto& rule = (*rules)[index];
        if (!rule.isEnabled) {
            continue;
        }
        for (auto const& literal : rule.literals) {
            if (literal.empty() || literal.size() > ScanToken::MaxLength) {
                Log::log(LogLevel::Warning, "Parse",
                         fi18n("Parser %1% skips a literal of %2% bytes in parse rule %3%: literals hold 1 to 255 bytes",
                               getName(), literal.size(), rule.id));
                continue;
            }
            _tokens.emplace_back(groupId, index, std::string_view(literal), 0u, &_scanResult);
        }
        registerHandles(rule.captures, false);
        registerHandles(rule.meta, true);
    }
    ZtAssert(groupId + 1 == _parseRuleByDevice.size());
}

void ParseRulesScanningParser::registerHandles(std::vector<lumivane::ParseRule::MetaHandle>& handles, bool fixed)
{
    for (auto& handle : handles) {
        if (handle.key.empty()) {
            continue;
        }
        if (fixed && handle.format != ztText) {
            Variant value;
            if (!value.setValueNoThrow(handle.value.data(), handle.value.size(), handle.format)) {
                Log::log(LogLevel::Warning, "Parse",
                         fi18n("Parser %1% cannot not register meta key %2% of type %3% with incompatible default "
                               "value '%4%'",
                               getName(), handle.key, formatNameForLog(handle.format), handle.value));
                continue;
            }
        }
        uint32_t const registered = metaCallbacks()->registerMeta(handle.key.c_str(), handle.format);
        if (registered != 0) {
            handle.initHandle(registered);
        } else {
            Log::log(LogLevel::Warning, "Parse",
                     fi18n("Parser %1% failed to register meta key %2% with format of %3%.", getName(), handle.key,
                           formatNameForLog(handle.format)));
        }
    }
}

void ParseRulesScanningParser::sessionInit(uint64_t sessionId)
{
    _sessionValues.clear();
    ScanningParserBase::sessionInit(sessionId);
}

void ParseRulesScanningParser::onMatch(ParseRuleMatchInfo const& match)
{
    auto const& captures = match.parseRule->captures;
    for (auto const& [first, last, number] : match.captures) {
        // A pattern with more groups than capture keys: the extra groups have nowhere to go.
        if (number >= captures.size()) {
            continue;
        }
        auto const& handle = captures[number];
        if (handle.handle == 0) {
            continue;
        }
        addDeduplicatedMetaValue(handle.handle, std::string_view(first, static_cast<std::size_t>(last - first)),
                                 handle.format);
        sharedState().consumeParsedRange(TextRange(first, last));
    }
}

void ParseRulesScanningParser::scanPacketRanges(PacketData const&, TextRanges const& ranges)
{
    // No device file loaded: there are no groups, not even group 0.
    if (_parseRuleByDevice.empty()) {
        return;
    }
    Variant const device = sharedState().currentDeviceType();
    uint32_t groupId = 0;
    if (!device.isUndefined()) {
        std::string const text(reinterpret_cast<char const*>(device.cbegin()), device.size());
        auto const found = _deviceGroups.find(text);
        if (found == _deviceGroups.end()) {
            return;
        }
        groupId = found->second;
        ZtAssert(groupId < _parseRuleByDevice.size());
    }
    for (auto const& range : ranges) {
        scanPacketRange(range, groupId);
    }
}

void ParseRulesScanningParser::scanPacketRange(TextRange const& range, uint32_t groupId)
{
    if (range.empty()) {
        return;
    }
    // The lexer reads the range in place: a packet whose data is the range (its first 65535 bytes).
    PacketData text;
    text.setDataRef(reinterpret_cast<uint8_t const*>(range.begin()), static_cast<std::size_t>(range.size()), false);
    auto const fixed = SearchParseRules(groupId, *_parseRuleByDevice[groupId], _lexer, text, _matchHandler);
    for (auto const* handle : fixed) {
        if (handle->handle != 0) {
            addDeduplicatedMetaValue(handle->handle, handle->value, handle->format);
        }
    }
}

void ParseRulesScanningParser::addDeduplicatedMetaValue(uint32_t key, std::string_view value, ZtVariantFormat format)
{
    auto& values = _sessionValues[key];
    auto const at = std::lower_bound(values.begin(), values.end(), value);
    if (at != values.end() && *at == value) {
        return;
    }
    if (format == ztText) {
        (*metaCallbacks())(key, TextRange(value.data(), value.data() + value.size()));
    } else {
        Variant typed;
        if (typed.setValueNoThrow(value.data(), value.size(), format)) {
            (*metaCallbacks())(key, typed);
        }
    }
    values.insert(at, value);
}

} // namespace zt
