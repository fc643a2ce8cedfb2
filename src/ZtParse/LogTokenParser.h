#pragma once

// The last scanner of the log mode: splits the text the device definitions left unparsed into
// lowercase words and adds each distinct word of an event once as "word" meta.

#include "ZtParse/LogTokenizer.h"
#include "ZtParse/ScanningParserBase.h"

#include <cstdint>
#include <functional>
#include <locale>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

class TokenizerConfiguration;

class LogTokenParser : public ScanningParserBase {
public:
    /// Throws the tokenizer's error for word lengths it cannot run with.
    LogTokenParser(TokenizerConfiguration const& config, std::shared_ptr<ScanningParserState> state);

    char const* getName() const override { return "LogTokens"; }
    char const* getDescription() const override { return "Creates word metas by scanning log text"; }
    void parserInit() override;
    void handleLegacyMeta() override {}
    void scanPacketRanges(PacketData const& packet, TextRanges const& ranges) override;

    void pushToken(TokenBuffer const& token);

private:
    void scanBytes(TextRange const& range);
    void scanUtf8(TextRange const& range);

    uint32_t _wordKey = 0;
    std::vector<std::string> _eventWords;
    void (LogTokenParser::*_scan)(TextRange const&) = nullptr;
    LogTokenizerFunction<char> _byteTokenizer;
    std::locale _locale;
    LogTokenizerFunction<wchar_t> _wideTokenizer;
    std::codecvt<wchar_t, char, std::mbstate_t> const* _codecvt = nullptr;
    std::vector<wchar_t> _wideLogBuffer;
    uint64_t _minTokenLength;
    TokenBuffer _token;
};

} // namespace zt
