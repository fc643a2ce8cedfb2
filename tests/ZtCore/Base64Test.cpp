#include "ZtCore/Base64.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

TEST(Base64Test, EncodesRfc4648Vectors)
{
    struct Case {
        char const* plain;
        char const* encoded;
    };
    Case const cases[] = {
        {"", ""},                 //
        {"f", "Zg=="},            // one byte: two padding characters
        {"fo", "Zm8="},           // two bytes: one
        {"foo", "Zm9v"},          //
        {"foob", "Zm9vYg=="},     //
        {"fooba", "Zm9vYmE="},    //
        {"foobar", "Zm9vYmFy"},   //
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.encoded, zt::Base64::encode(std::string(c.plain)));
        EXPECT_EQ(c.plain, zt::Base64::decode(std::string(c.encoded)));
    }
    std::string out = "pre:";
    zt::Base64::encode(std::string("foo"), out);
    EXPECT_EQ("pre:Zm9v", out);
}

TEST(Base64Test, UrlAlphabet)
{
    std::string const bytes("\xFB\xFF\xBF", 3);
    EXPECT_EQ("+/+/", zt::Base64::encode(bytes));
    std::string url;
    zt::base64UrlEncode(bytes.begin(), bytes.end(), std::back_inserter(url));
    EXPECT_EQ("-_-_", url);
    std::string back;
    zt::base64UrlDecode(url.begin(), url.end(), std::back_inserter(back));
    EXPECT_EQ(bytes, back);
    EXPECT_EQ("", zt::Base64::decode("-_-_")); // the standard decoder stops at '-'
    EXPECT_EQ(62, zt::Base64::b64UrlCharToBits('-'));
    EXPECT_EQ(63, zt::Base64::b64UrlCharToBits('_'));
    EXPECT_EQ(255, zt::Base64::b64CharToBits('-'));
    EXPECT_EQ(255, zt::Base64::b64CharToBits('\xC3'));
    EXPECT_EQ(64, zt::Base64::b64CharToBits('='));
    EXPECT_EQ(65, zt::Base64::b64CharToBits('\n'));
}

TEST(Base64Test, LineBreaks)
{
    std::string const a57(57, 'a');
    std::string const e57 = zt::Base64::encode(a57, true);
    EXPECT_EQ(78u, e57.size());
    EXPECT_EQ("\r\n", e57.substr(76));

    std::string const e58 = zt::Base64::encode(a57 + "a", true);
    EXPECT_EQ(76u + 2 + 4, e58.size());
    EXPECT_EQ("\r\n", e58.substr(76, 2));
    EXPECT_EQ(a57 + "a", zt::Base64::decode(e58));

    // A line length of 4: the second '=' of a one-byte group is not counted.
    std::string out;
    std::string const in = "abcd";
    zt::base64Encode(in.begin(), in.end(), std::back_inserter(out), 4);
    EXPECT_EQ("YWJj\r\nZA==", out);
    out.clear();
    std::string const in2 = "abcde";
    zt::base64Encode(in2.begin(), in2.end(), std::back_inserter(out), 4);
    EXPECT_EQ("YWJj\r\nZGU=\r\n", out);
}

TEST(Base64Test, DecodingNeverFails)
{
    struct Case {
        char const* encoded;
        std::string plain;
    };
    Case const cases[] = {
        {" Zm\t9v\r\nYmFy ", "foobar"},    // whitespace anywhere is skipped
        {"Zg==Zm8=", "f"},                 // stops at the first padding
        {"Zm9vY", "foo"},                  // a single leftover character gives nothing
        {"Zm9vYm", "foob"},                //
        {"Zm9v!YmFy", "foo"},              // a foreign byte ends decoding
        {"Zm9v\xC3YmFy", "foo"},           // so does any byte from 0x80
        {"", ""},                          //
        {"====", ""},                      //
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.plain, zt::Base64::decode(c.encoded)) << c.encoded;
}

TEST(Base64Test, RoundTripsEveryByteValue)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        std::string const part = all.substr(0, n);
        EXPECT_EQ(part, zt::Base64::decode(zt::Base64::encode(part, true)));
    }
}

} // namespace
