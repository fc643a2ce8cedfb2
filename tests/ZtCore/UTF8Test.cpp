#include "ZtCore/UTF8.h"

#include "ZtCore/Exception.h"
#include "ZtCore/UTF8Safe.h"
#include "ZtCore/UTF8Validator.h"

#include <boost/range/iterator_range.hpp>
#include <gtest/gtest.h>

#include <locale>
#include <random>

namespace {

using namespace std::string_literals;

bool valid(std::string const& s)
{
    return zt::ValidateUTF8(s.data(), s.data() + s.size());
}

TEST(UTF8Test, ValidatesByLeadByteRanges)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    Case const cases[] = {
        {"", true},                      // empty
        {"abc", true},                   //
        {"a\0b"s, true},                 // NUL is a character
        {"\xC3\xA9", true},              // two bytes
        {"\xC3", false},                 // truncated at the end
        {"\xC3\x41", false},             // lead without continuation
        {"\xA9", false},                 // lone continuation
        {"\xC0\x80", false},             // overlong two-byte forms
        {"\xC1\xBF", false},             //
        {"\xF5\x80\x80\x80", false},     // restricted leads
        {"\xFF", false},                 //
        {"\xE0\x80\x80", true},          // overlong three-byte form: accepted by lead ranges
        {"\xED\xA0\x80", true},          // encoded surrogate: accepted
        {"\xF4\x90\x80\x80", true},      // above U+10FFFF: accepted
        {"\xF0\x9F\x98\x80", true},      // four bytes
        {"\xF0\x9F\x98", false},         // truncated
        {"\xE2\x82\xAC\xE2\x82", false}, // whole then truncated
        {"\xC3\xA9\xA9", false},         // one continuation too many
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.valid, valid(c.bytes)) << testing::PrintToString(c.bytes);
}

// What the byte-level state machine says of the bytes: the definition the fast validator follows.
bool machineValid(std::string const& s)
{
    zt::utils::UTF8Validator validator;
    validator.initiate();
    for (char c : s)
        zt::utils::handleInputByte(validator, static_cast<unsigned char>(c));
    validator.finish();
    return validator.valid();
}

TEST(UTF8Test, AgreesWithTheStateMachine)
{
    // Every string of up to two bytes, and every four-byte string over the bytes where the
    // classification changes, each also behind a run of ASCII long enough for the word-wise skip.
    std::string const pad(21, 'x');
    auto check = [&](std::string const& s) {
        bool const expected = machineValid(s);
        ASSERT_EQ(expected, valid(s)) << testing::PrintToString(s);
        ASSERT_EQ(expected, valid(pad + s)) << testing::PrintToString(s);
        ASSERT_EQ(expected, valid(s + pad)) << testing::PrintToString(s);
    };
    check("");
    for (int a = 0; a < 256; ++a) {
        check(std::string(1, static_cast<char>(a)));
        for (int b = 0; b < 256; ++b)
            check(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
    unsigned char const edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                   0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (unsigned char a : edges)
        for (unsigned char b : edges)
            for (unsigned char c : edges)
                for (unsigned char d : edges)
                    check(std::string{char(a), char(b), char(c), char(d)});
}

TEST(UTF8Test, AgreesWithTheStateMachineOnRandomText)
{
    // Mostly valid text with rare damage, so that both answers come up often, at every alignment.
    std::mt19937 random(1234);
    char const* const pieces[] = {"a", "0123456789abcdef", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                  "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    unsigned accepted = 0, refused = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string s;
        std::size_t const parts = random() % 12;
        for (std::size_t i = 0; i < parts; ++i)
            s += pieces[random() % std::size(pieces)];
        if (!s.empty() && random() % 2 == 0)
            s[random() % s.size()] = static_cast<char>(random() % 256);
        if (random() % 4 == 0)
            s.resize(s.size() - std::min<std::size_t>(s.size(), random() % 3));
        bool const expected = machineValid(s);
        ASSERT_EQ(expected, valid(s)) << testing::PrintToString(s);
        ++(expected ? accepted : refused);
    }
    // The mix must exercise both answers.
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(refused, 1000u);
}

TEST(UTF8Test, IteratorOverloadsAgree)
{
    std::string s = "x\xC3\xA9y";
    EXPECT_TRUE(zt::ValidateUTF8(s.cbegin(), s.cend()));
    EXPECT_FALSE(zt::ValidateUTF8(s.cbegin(), s.cbegin() + 2));
    std::reverse_iterator<std::reverse_iterator<std::string::iterator>> first(s.rend());
    std::reverse_iterator<std::reverse_iterator<std::string::iterator>> last(s.rbegin());
    EXPECT_TRUE(zt::ValidateUTF8(first, last));
}

TEST(UTF8Test, ByteClassification)
{
    EXPECT_TRUE(zt::isUtf8CodePointBegin('\x41'));
    EXPECT_TRUE(zt::isUtf8CodePointBegin('\xC3'));
    EXPECT_TRUE(zt::isUtf8CodePointBegin('\xFD'));
    EXPECT_FALSE(zt::isUtf8CodePointBegin('\xA9'));
    EXPECT_FALSE(zt::isUtf8CodePointBegin('\xFE'));
    EXPECT_FALSE(zt::isUtf8CodePointBegin('\xFF'));

    EXPECT_EQ('?', zt::utils::filterASCIITransform('\t'));
    EXPECT_EQ('?', zt::utils::filterASCIITransform('\x1F'));
    EXPECT_EQ('?', zt::utils::filterASCIITransform('\xC3'));
    EXPECT_EQ('A', zt::utils::filterASCIITransform('A'));
    EXPECT_EQ('\x7F', zt::utils::filterASCIITransform('\x7F'));
}

TEST(UTF8Test, Utf16LeConversion)
{
    std::string const utf16 = "A\0\xE9\0\x3D\xD8\x00\xDE"s; // A, U+00E9, U+1F600 as a surrogate pair
    EXPECT_EQ("A\xC3\xA9\xF0\x9F\x98\x80", zt::UTF16LEToUTF8(utf16.data(), utf16.data() + utf16.size()));
    std::string const lone = "A\0\x00\xD8"s; // a lone high surrogate is skipped
    EXPECT_EQ("A", zt::UTF16LEToUTF8(lone.data(), lone.data() + lone.size()));
}

TEST(UTF8Test, String816ConvertsLazily)
{
    zt::String816 wide(std::wstring(L"\u00e9"));
    EXPECT_EQ("\xC3\xA9", wide.string());
    char const* first = wide;
    char const* second = wide;
    EXPECT_EQ(first, second); // converted once, then kept
    EXPECT_EQ(L"\u00e9", wide.wstring());

    zt::String816 narrow(std::string("a\xC3\xA9\xFF"));
    EXPECT_EQ(L"a\u00e9", narrow.wstring()); // invalid input skipped
    EXPECT_EQ("a\xC3\xA9\xFF", narrow.string());
}

TEST(UTF8Test, SharedLocaleClassifiesLettersBeyondAscii)
{
    // A fallback to a locale without wide classes would cut every non-ASCII word silently.
    auto const& ctype = std::use_facet<std::ctype<wchar_t>>(zt::GetUTF8Locale());
    EXPECT_TRUE(ctype.is(std::ctype_base::alpha, L'\u00e9'));
    EXPECT_EQ(ctype.tolower(L'\u00c9'), L'\u00e9');
}

TEST(UTF8Test, NoUtf8LocaleIsALoudFailure)
{
    try {
        zt::MakeUTF8Locale({"xx_NONE.UTF-8", "yy_NONE.UTF-8"});
        FAIL() << "a missing locale was accepted";
    } catch (zt::Exception const& e) {
        EXPECT_EQ(e.message(), "No UTF-8 locale is installed (tried xx_NONE.UTF-8, yy_NONE.UTF-8)");
        EXPECT_EQ(e.module(), "Core");
    }
    EXPECT_NO_THROW(zt::MakeUTF8Locale({"xx_NONE.UTF-8", "C.UTF-8"}));
}

TEST(UTF8Test, SharedLocaleConvertsUtf16)
{
    std::locale const& locale = zt::GetUTF8Locale();
    EXPECT_EQ(&locale, &zt::GetUTF8Locale());
    auto const& facet = std::use_facet<std::codecvt<wchar_t, char, std::mbstate_t>>(locale);
    std::mbstate_t state{};
    wchar_t const text[] = L"\u00e9";
    wchar_t const* next = nullptr;
    char out[8];
    char* end = nullptr;
    ASSERT_EQ(std::codecvt_base::ok, facet.out(state, text, text + 1, next, out, out + 8, end));
    EXPECT_EQ("\xC3\xA9", std::string(out, end));
}

// Repair: bytes in, repaired bytes out (limit 100 unless given).
TEST(UTF8SafeTest, RepairsToBoundedUtf8)
{
    struct Case {
        std::string input;
        std::size_t limit;
        std::string output;
    };
    Case const cases[] = {
        {"Caf\xE9", 100, "Caf\xC3\xA9"},                           // Windows-1252 reading
        {"\x80\x31", 100, "\xE2\x82\xAC\x31"},                     // euro sign
        {"\x93q\x94", 100, "\xE2\x80\x9Cq\xE2\x80\x9D"},           // curly quotes
        {"\x9F", 100, "\xC5\xB8"},                                 // last table entry
        {"\xE9\x0A", 100, "??"},                                   // LF is not convertible: all filtered
        {"\x81\x41", 100, "?A"},                                   // undefined code point
        {"\xE9\x7F", 100, "?\x7F"},                                // the filter keeps DEL
        {"\x41\xE9\x80", 4, "\x41\xC3\xA9"},                       // cut character removed
        {"\x41\xE9\x80", 6, "\x41\xC3\xA9\xE2\x82\xAC"},           // exact fit kept
        {"\x41\xE9\x80", 5, "\x41\xC3\xA9"},                       //
        {"\xE9\xE9", 1, ""},                                       // nothing whole fits
        {"\xE9", 0, ""},                                           // limit 0
        {"ab\xFF\x01", 3, "ab?"},                                  // filtered, then cut
    };
    for (auto const& c : cases) {
        std::string out;
        EXPECT_TRUE(zt::MakeUTF8Safe(boost::make_iterator_range(c.input.data(), c.input.data() + c.input.size()), out,
                                     c.limit))
            << testing::PrintToString(c.input);
        EXPECT_EQ(c.output, out) << testing::PrintToString(c.input);
        EXPECT_TRUE(valid(out));
        EXPECT_LE(out.size(), c.limit);
    }
}

TEST(UTF8SafeTest, ValidInputIsLeftAlone)
{
    for (std::string const& input : {"plain"s, "tab\tand\0nul"s, "\xC3\xA9"s, ""s}) {
        std::string out = "untouched";
        EXPECT_FALSE(zt::MakeUTF8Safe(boost::make_iterator_range(input.cbegin(), input.cend()), out, 2));
        EXPECT_EQ("untouched", out);
    }
}

TEST(UTF8SafeTest, EveryByteStringBecomesValid)
{
    // Each byte after a lead-in, in both repair paths, and every byte pair against a small limit.
    for (int a = 0; a < 256; ++a) {
        for (int b : {0x00, 0x0A, 0x41, 0x80, 0xA0, 0xC3, 0xFF}) {
            std::string const input{static_cast<char>(a), static_cast<char>(b), static_cast<char>(0xE9)};
            for (std::size_t limit : {0, 1, 2, 3, 4, 5, 100}) {
                std::string out;
                zt::MakeUTF8Safe(input.begin(), input.end(), out, limit);
                ASSERT_TRUE(valid(out)) << a << ' ' << b << ' ' << limit;
                ASSERT_LE(out.size(), limit);
            }
        }
    }
}

TEST(UTF8SafeTest, ConversionStopsAtTheFirstUnconvertibleByte)
{
    std::string const input = "a\xE9\x81z";
    std::string out;
    EXPECT_FALSE(zt::CP1252ToUTF8(input.begin(), input.end(), std::back_inserter(out)));
    EXPECT_EQ("a\xC3\xA9", out);

    char buffer[8] = {};
    std::string const ok = "\xE9\x80";
    EXPECT_TRUE(zt::CP1252ToUTF8(ok.begin(), ok.end(), buffer)); // a plain pointer output advances
    EXPECT_EQ("\xC3\xA9\xE2\x82\xAC", std::string(buffer));
}

} // namespace
