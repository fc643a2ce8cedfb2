#include "ZtParse/LogTokenParser.h"

#include "ZtCore/Assert.h"
#include "ZtCore/UTF8.h"
#include "ZtParse/TokenizerConfiguration.h"

#include <algorithm>

namespace zt {

namespace {

// The byte count a first byte announces; 5 for bytes that cannot begin a character.
std::ptrdiff_t bytesExpected(char first)
{
    auto const byte = static_cast<unsigned char>(first);
    if (byte <= 0x7F) {
        return 1;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
        return 2;
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        return 3;
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        return 4;
    }
    return 5;
}

// Room the decoder keeps free before a step: a character above U+FFFF takes two units.
constexpr std::size_t MIN_ROOM = 2;

} // namespace

LogTokenParser::LogTokenParser(TokenizerConfiguration const& config, std::shared_ptr<ScanningParserState> state)
    : ScanningParserBase(std::move(state), lumivane::ScannerType::NONE),
      _byteTokenizer(std::locale::classic(), config.ctypeMask, config.minTokenLength, config.maxTokenLength),
      _locale(GetUTF8Locale()),
      _wideTokenizer(_locale, config.ctypeMask, config.minTokenLength, config.maxTokenLength),
      _wideLogBuffer(10), _minTokenLength(config.minTokenLength)
{
    if (config.unicode) {
        _codecvt = &std::use_facet<std::codecvt<wchar_t, char, std::mbstate_t>>(_locale);
        _scan = &LogTokenParser::scanUtf8;
    } else {
        _scan = &LogTokenParser::scanBytes;
    }
}

void LogTokenParser::parserInit()
{
    _wordKey = metaCallbacks()->registerMeta("word", ztText);
}

void LogTokenParser::scanPacketRanges(PacketData const&, TextRanges const& ranges)
{
    _eventWords.clear();
    for (auto const& range : ranges) {
        if (!range.empty() && static_cast<uint64_t>(range.size()) >= _minTokenLength) {
            (this->*_scan)(range);
        }
    }
}

void LogTokenParser::scanBytes(TextRange const& range)
{
    char const* next = range.begin();
    while (_byteTokenizer(next, range.end(), _token)) {
        pushToken(_token);
    }
}

void LogTokenParser::scanUtf8(TextRange const& range)
{
    std::mbstate_t state{};
    char const* from = range.begin();
    char const* const fromEnd = range.end();
    std::size_t writePos = 0;
    for (;;) {
        char const* fromNext = from;
        wchar_t* const to = _wideLogBuffer.data() + writePos;
        wchar_t* toNext = to;
        auto const result =
            _codecvt->in(state, from, fromEnd, fromNext, to, _wideLogBuffer.data() + _wideLogBuffer.size(), toNext);
        auto const written = static_cast<std::size_t>(toNext - to);
        writePos += written;
        ZtAssert(writePos <= _wideLogBuffer.size());
        from = fromNext;
        if (result == std::codecvt_base::error || result == std::codecvt_base::noconv || from == fromEnd ||
            fromEnd - from < bytesExpected(*from)) {
            break;
        }
        if (_wideLogBuffer.size() - writePos < MIN_ROOM) {
            _wideLogBuffer.resize(_wideLogBuffer.size() * 2);
        } else if (written == 0) {
            break;
        }
    }
    if (writePos == 0) {
        return;
    }
    wchar_t const* next = _wideLogBuffer.data();
    wchar_t const* const end = next + writePos;
    while (_wideTokenizer(next, end, _token)) {
        pushToken(_token);
    }
}

void LogTokenParser::pushToken(TokenBuffer const& token)
{
    std::string_view const word = token.view();
    auto const at = std::lower_bound(_eventWords.begin(), _eventWords.end(), word,
                                     [](std::string const& have, std::string_view want) { return have < want; });
    if (at != _eventWords.end() && *at == word) {
        return;
    }
    (*metaCallbacks())(_wordKey, token.variant());
    _eventWords.insert(at, std::string(word));
}

} // namespace zt
