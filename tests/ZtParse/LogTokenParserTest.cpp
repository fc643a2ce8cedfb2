// Word cutting in both forms and the word parser's UTF-8 decoding and per-event de-duplication.

#include "support/ScannerFakes.h"

#include "ZtCore/Exception.h"
#include "ZtCore/UTF8.h"
#include "ZtParse/LogTokenParser.h"
#include "ZtParse/LogTokenizer.h"
#include "ZtParse/TokenizerConfiguration.h"

#include <boost/tokenizer.hpp>
#include <gtest/gtest.h>

namespace zt::test {
namespace {

using Words = std::vector<std::string>;

constexpr uint16_t ALPHA = std::ctype_base::alpha;
constexpr uint16_t ALNUM = std::ctype_base::alpha | std::ctype_base::digit;

Words byteWords(std::string const& text, uint16_t mask, uint64_t min, uint64_t max)
{
    // Through Boost's own token iteration, as the function's protocol promises.
    LogTokenizerFunction<char> function(std::locale::classic(), mask, min, max);
    boost::tokenizer<LogTokenizerFunction<char>, char const*, TokenBuffer> words(
        text.data(), text.data() + text.size(), function);
    Words out;
    for (auto const& word : words) {
        out.emplace_back(word.view());
    }
    return out;
}

Words wideWords(std::wstring const& text, uint16_t mask, uint64_t min, uint64_t max)
{
    LogTokenizerFunction<wchar_t> function(GetUTF8Locale(), mask, min, max);
    TokenBuffer token;
    Words out;
    wchar_t const* next = text.data();
    while (function(next, text.data() + text.size(), token)) {
        out.emplace_back(token.view());
    }
    return out;
}

TEST(LogTokenizerTest, ByteForm)
{
    struct Case {
        char const* text;
        uint16_t mask;
        uint64_t min, max;
        Words expected;
    };
    Case const cases[] = {
        {"GET /index.html HTTP/1.1", ALPHA, 3, 255, {"get", "index", "html", "http"}},
        {"ab cde", ALPHA, 3, 255, {"cde"}},
        // The cut-off rest of a long run is not a word.
        {"abcdefghij klm", ALPHA, 3, 5, {"abcde", "klm"}},
        // Bytes from 0x80 up belong to no class.
        {"Gr\xC3\xBC\xC3\x9F" "e", ALPHA, 3, 255, {}},
        {"Gr\xC3\xBC\xC3\x9F" "e", ALPHA, 2, 255, {"gr"}},
        {"user42=host", ALNUM, 3, 255, {"user42", "host"}},
        {"user42=host", std::ctype_base::punct, 1, 255, {"="}},
        {"anything at all", 0, 1, 255, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(byteWords(c.text, c.mask, c.min, c.max), c.expected);
    }
}

TEST(LogTokenizerTest, WideForm)
{
    EXPECT_EQ(wideWords(L"Gr\u00fc\u00dfe", ALPHA, 3, 255), (Words{"gr\xC3\xBC\xC3\x9F" "e"}));
    // At most 256 bytes of UTF-8: 128 two-byte letters of a 200-letter run.
    EXPECT_EQ(wideWords(std::wstring(200, L'\u00e9'), ALPHA, 3, 255), (Words{[] {
                  std::string word;
                  for (int i = 0; i < 128; ++i) {
                      word += "\xC3\xA9";
                  }
                  return word;
              }()}));
}

TEST(LogTokenizerTest, BadLengthsAreRefused)
{
    struct Case {
        uint64_t min, max;
        char const* message;
    };
    Case const cases[] = {
        {0, 5, "Minimum log token length must be set to a value greater than 0"},
        {3, 256, "Maximum log token length must be less than or equal to 255"},
        {10, 5, "Log token max len must be greater than or equal to minimum length"},
    };
    for (auto const& c : cases) {
        try {
            LogTokenizerFunction<char>(std::locale::classic(), ALPHA, c.min, c.max);
            ADD_FAILURE() << "accepted " << c.min << ".." << c.max;
        } catch (Exception const& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.module(), "LogParse");
            EXPECT_EQ(e.code(), 1);
        }
    }
}

class LogTokenParserTest : public ::testing::Test {
protected:
    void make(bool unicode, uint64_t min = 3, uint64_t max = 255)
    {
        TokenizerConfiguration const config({}, ALPHA, min, max, unicode, true);
        _parser = std::make_unique<LogTokenParser>(config, std::make_shared<ScanningParserState>(nullptr));
        _parser->setMetaCallbacks(&_callbacks);
        _parser->parserInit();
    }

    /// The words added for one event made of the texts, one range each.
    Words words(std::vector<std::string> const& texts)
    {
        _callbacks.added.clear();
        TextRanges ranges;
        for (auto const& text : texts) {
            ranges.emplace_back(text.data(), text.data() + text.size());
        }
        _parser->scanPacketRanges(PacketData(), ranges);
        Words out;
        for (auto const& added : _callbacks.added) {
            out.push_back(added.substr(added.find('=') + 1));
        }
        return out;
    }

    RecordingCallbacks _callbacks;
    std::unique_ptr<LogTokenParser> _parser;
};

TEST_F(LogTokenParserTest, EachWordOncePerEvent)
{
    for (bool unicode : {true, false}) {
        SCOPED_TRACE(unicode ? "unicode" : "bytes");
        make(unicode);
        EXPECT_EQ(words({"Login FAILED for user admin from host admin-pc"}),
                  (Words{"login", "failed", "for", "user", "admin", "from", "host"}));
        // Across ranges of one event, and again for the next event.
        EXPECT_EQ(words({"Error one", "error two"}), (Words{"error", "one", "two"}));
        EXPECT_EQ(words({"error two"}), (Words{"error", "two"}));
    }
}

TEST_F(LogTokenParserTest, Utf8Decoding)
{
    struct Case {
        char const* what;
        bool unicode;
        std::string text;
        Words expected;
    };
    Case const cases[] = {
        {"letters of every script form words", true, "Caf\xC3\xA9 GR\xC3\x9C\xC3\x9F" "E", {"caf\xC3\xA9", "gr\xC3\xBC\xC3\x9F" "e"}},
        {"without unicode non-ASCII letters split words", false, "caf\xC3\xA9", {"caf"}},
        {"an invalid byte ends the range for words", true, "alpha beta\xFFgamma delta", {"alpha", "beta"}},
        {"an invalid byte is a separator without unicode", false, "alpha beta\xFFgamma", {"alpha", "beta", "gamma"}},
        {"a character cut at the end loses only itself", true, "hello world\xE2\x82", {"hello", "world"}},
        {"an emoji separates words", true, "left\xF0\x9F\x98\x80right", {"left", "right"}},
        {"a range shorter than the minimum is skipped", true, "ab", {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        make(c.unicode);
        EXPECT_EQ(words({c.text}), c.expected);
    }
}

TEST_F(LogTokenParserTest, AnEmojiAnywhereAroundTheDecodeBufferKeepsTheWordsAfterIt)
{
    // The buffer starts at 10 units and doubles, and keeps its size: a fresh parser per text lets
    // the emoji's pair of units meet every room left.
    for (std::size_t pad = 0; pad < 90; ++pad) {
        SCOPED_TRACE(pad);
        make(true);
        std::string const text = std::string(pad, ' ') + "left\xF0\x9F\x98\x80right \xF0\x9F\x91\x8D tail";
        EXPECT_EQ(words({text}), (Words{"left", "right", "tail"}));
    }
}

TEST_F(LogTokenParserTest, BadLengthsStopTheParser)
{
    EXPECT_THROW(make(true, 10, 5), Exception);
}

} // namespace
} // namespace zt::test
