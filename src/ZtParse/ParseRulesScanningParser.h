#pragma once

// The first scanner of the log mode: applies the parse rules of the installed device files to the
// text the log parser left open. All literals of all device files are found in one lexer pass; the
// event's device type picks the group of rules tried. Captures become meta and are marked parsed so
// later scanners skip them; matching rules add their fixed meta.

#include "ZtContent/PacketLexer.h"
#include "ZtContent/ScanResult.h"
#include "ZtContent/ScanToken.h"
#include "ZtParse/ParseRuleSearch.h"
#include "ZtParse/ParseRuleSource.h"
#include "ZtParse/ScanningParserBase.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

class ScanTreeFactory;

class ParseRulesScanningParser : public ScanningParserBase {
public:
    using DeviceRules = DeviceParseRules;
    using RuleSource = ParseRuleSource;

    /// The tree factory is shared by the parsers of every parse worker (one is made when null).
    ParseRulesScanningParser(std::shared_ptr<ScanningParserState> state, RuleSource source,
                             std::shared_ptr<ScanTreeFactory> scanTree = nullptr);

    char const* getName() const override { return "PARSERULESCAN"; }
    char const* getDescription() const override { return "Find token patterns by text scanning"; }
    void parserInit() override;
    void sessionInit(uint64_t sessionId) override;
    void scanPacketRanges(PacketData const& packet, TextRanges const& ranges) override;

    void addParseRules(DeviceRules const& device);
    void scanPacketRange(TextRange const& range, uint32_t groupId);
    /// Adds the value once per key and session; a value that does not parse in the format adds
    /// nothing (and is not tried again this session).
    void addDeduplicatedMetaValue(uint32_t key, std::string_view value, ZtVariantFormat format);

    std::size_t groupCount() const { return _parseRuleByDevice.size(); }
    std::size_t tokenCount() const { return _tokens.size(); }

private:
    void onMatch(ParseRuleMatchInfo const& match);
    void registerHandles(std::vector<lumivane::ParseRule::MetaHandle>& handles, bool fixed);

    ParseRuleMatchHandler _matchHandler;
    std::map<std::string, uint32_t> _deviceGroups;
    RuleSource _source;
    std::shared_ptr<ScanTreeFactory> _scanTree;
    std::map<uint32_t, std::vector<std::string_view>> _sessionValues;
    PacketLexer _lexer;
    std::vector<ScanToken> _tokens;
    ScanResult _scanResult;
    /// The group id is the index; the rules are this parser's registered copies.
    std::vector<std::shared_ptr<lumivane::ParseRules>> _parseRuleByDevice;
};

} // namespace zt
