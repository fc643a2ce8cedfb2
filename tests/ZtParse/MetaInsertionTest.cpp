#include "support/ParseFixture.h"

#include "ZtParse/MetaScrub.h"
#include "ZtParse/PostParser.h"

namespace zt::test {
namespace {

class MetaInsertionTest : public ManagerFixture {
protected:
    /// Adds a key of this maximum value length to the language.
    void shortKey(char const* name, uint16_t maxLength, ZtVariantFormat format = ztText, uint32_t flags = 0)
    {
        _language.addToken(LanguageKey(name), format, "", LanguageToken::IndexNone, 0, flags, 0, 0, 0,
                           LanguageToken::none, 0.0, maxLength);
    }

    /// Parses one session in which `body` runs as a pre-session parser holding the key `key`.
    std::vector<std::string> run(std::string const& key, ZtVariantFormat format,
                                 std::function<void(ParserManager&, uint32_t)> const& body)
    {
        auto handle = std::make_shared<uint32_t>(0);
        add<FakePre>("adder", FakeHooks{[=](ParserManager& m, Parser& self) { *handle = m.registerMeta(key, format, &self); },
                                        [=](ParserManager& m, SessionData const&) { body(m, *handle); },
                                        {},
                                        {},
                                        {}});
        load();
        _metas = std::make_unique<MemPageCollectionV<Meta>>(_pool.collection());
        parse(*_metas);
        return describe(*_metas);
    }

    /// The value of the single item of `key`, or "<none>".
    std::string valueOf(std::string const& key)
    {
        std::string found = "<none>";
        for (auto& meta : *_metas) {
            if (meta.getType() == key) {
                found = valueText(meta);
            }
        }
        return found;
    }

    std::unique_ptr<MemPageCollectionV<Meta>> _metas;
};

TEST(MetaScrubTest, TextAndBinaryValues)
{
    struct Case {
        char const* why;
        std::string in;
        uint16_t max;
        bool binary;
        std::string out;
    };
    Case const cases[] = {
        {"blanks and line ends around text go", "  abc\r\n", 256, false, "abc"},
        {"a control byte ends the text", std::string("ab\x01" "cd", 5), 256, false, "ab"},
        {"a tab inside stays", "a\tb", 256, false, "a\tb"},
        {"blanks only leave nothing", "   \t ", 256, false, ""},
        {"text is cut to the key's maximum", "abcdefgh", 5, false, "abcde"},
        {"high bytes stay", "caf\xC3\xA9", 256, false, "caf\xC3\xA9"},
        // A cut below the largest value length: the half code point goes (it stayed before).
        {"a cut inside a two-byte sequence", "caf\xC3\xA9", 4, false, "caf"},
        {"a cut inside a three-byte sequence", "ab\xE2\x82\xAC", 4, false, "ab"},
        {"a cut at a code point boundary keeps it all", "ab\xE2\x82\xAC", 5, false, "ab\xE2\x82\xAC"},
        {"a cut that leaves a blank before the half sequence", "ab \xE2\x82\xAC", 5, false, "ab"},
        {"binary is only cut", std::string(" \x01\x02xyz", 6), 4, true, std::string(" \x01\x02x", 4)},
        {"empty binary stays empty", "", 10, true, ""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(std::string(scrub::scrubValue(c.in, c.max, c.binary)), c.out) << c.why;
    }
}

TEST(MetaScrubTest, TheLargestValueIsRepairedToo)
{
    // 70,000 bytes of two-byte sequences, cut at 65,535: the cut splits the last one.
    std::string text;
    while (text.size() < 70000) {
        text += "\xC3\xA9";
    }
    auto const scrubbed = scrub::scrubValue(text, 65535, false);
    EXPECT_EQ(scrubbed.size(), 65534u);
    EXPECT_EQ(scrubbed.substr(scrubbed.size() - 2), "\xC3\xA9");
}

TEST(MetaScrubTest, ConversionToUtf8)
{
    struct Case {
        char const* why;
        std::string in;
        uint32_t max;
        std::string charset;
        std::string out;
    };
    Case const cases[] = {
        {"Latin-1 becomes UTF-8", "caf\xE9", 256, "ISO-8859-1", "caf\xC3\xA9"},
        {"a cut never splits a code point", "caf\xE9", 4, "ISO-8859-1", "caf"},
        {"converted text is trimmed", "  abc  ", 256, "ISO-8859-1", "abc"},
        {"an unknown character set gives nothing", "abc", 256, "no-such-charset", ""},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(ParserManager::scrubConversion(c.in, c.max, c.charset), c.out) << c.why;
    }
}

TEST_F(MetaInsertionTest, ValuesAreScrubbedForTheirKey)
{
    shortKey("short", 5);
    run("short", ztText, [](ParserManager& m, uint32_t h) {
        m.addMeta(h, std::string("  abcdefgh  "));
        EXPECT_EQ(m.addMeta(h, std::string(" \r\n")), nullptr); // nothing left: nothing added
        m.addMetaCodecvt(h, "\xE9t\xE9s", "ISO-8859-1");
    });
    std::vector<std::string> values;
    for (auto& meta : *_metas) {
        if (meta.getType() == "short") {
            values.push_back(valueText(meta));
        }
    }
    EXPECT_EQ(values, (std::vector<std::string>{"abcde", "\xC3\xA9t\xC3\xA9"}));
}

TEST_F(MetaInsertionTest, FilePathsAsFileDirectoryAndExtension)
{
    struct Case {
        uint32_t mode;
        std::string path;
        std::vector<std::string> meta;
    };
    std::vector<Case> const cases = {
        {2, "C:\\Users\\me\\a.txt", {"directory=C:/Users/me/", "filename=a.txt", "extension=txt"}},
        {2, "/var/log/", {"directory=/var/log/", "filename=<none>", "extension=<none>"}},
        {2, "/x/file.abcdefghi", {"directory=/x/", "filename=file.abcdefghi", "extension=<none>"}},
        {2, "/x/file.abcdefgh", {"directory=/x/", "filename=file.abcdefgh", "extension=abcdefgh"}},
        {2, "/dir.d/file", {"directory=/dir.d/", "filename=file", "extension=<none>"}},
        {2, "name.gz", {"filename=name.gz", "extension=gz"}},
        {2, "", {"filename=<none>"}},
        {0, "/a/b.c", {"filename=/a/b.c"}},
        {1, "/a/b.c", {"directory=/a/", "filename=b.c"}},
        {3, "/a/b.c", {"extension=c"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path + " in mode " + std::to_string(c.mode));
        _manager.setParsingFileType(c.mode);
        auto handles = std::make_shared<std::tuple<uint32_t, uint32_t, uint32_t>>();
        add<FakePre>("files", FakeHooks{[=](ParserManager& m, Parser& self) { *handles = self.registerFileMeta(&m); },
                                        [=](ParserManager& m, SessionData const&) {
                                            auto const [file, directory, extension] = *handles;
                                            m.addResourceMeta(file, directory, extension, c.path, nullptr, nullptr);
                                        },
                                        {},
                                        {},
                                        {}});
        load();
        _metas = std::make_unique<MemPageCollectionV<Meta>>(_pool.collection());
        parse(*_metas);
        std::vector<std::string> found;
        for (std::string const& item : describe(*_metas)) {
            if (item.rfind("filename=", 0) == 0 || item.rfind("directory=", 0) == 0 ||
                item.rfind("extension=", 0) == 0) {
                found.push_back(item);
            }
        }
        EXPECT_EQ(found, c.meta);
    }
}

TEST_F(MetaInsertionTest, ItemsTakeOnlyThePageBytesTheirValueNeeds)
{
    struct Case {
        uint32_t length;
        uint32_t reserved;
    };
    for (Case const& c : {Case{0, 56}, Case{4, 60}, Case{256, 312}, Case{300, 364}, Case{65535, 65599}}) {
        EXPECT_EQ(ParserManager::reserveSize(c.length), c.reserved) << c.length;
    }
}

TEST_F(MetaInsertionTest, LongValuesLiveInTheirPage)
{
    std::string const long1(300, 'x');
    std::string const long2(1000, 'y');
    shortKey("body", 2000);
    run("body", ztText, [&](ParserManager& m, uint32_t h) {
        Meta* first = m.addMeta(h, long1);
        ASSERT_NE(first, nullptr);
        // The value's bytes follow the item in the page, not a heap buffer.
        EXPECT_EQ(first->getValue().cbegin(), reinterpret_cast<uint8_t const*>(first) + 64);
        m.addMeta(h, long2);
    });
    std::vector<std::string> values;
    for (auto& meta : *_metas) {
        if (meta.getType() == "body") {
            values.push_back(valueText(meta));
        }
    }
    EXPECT_EQ(values, (std::vector<std::string>{long1, long2}));
}

TEST_F(MetaInsertionTest, TheMetaLimitCountsUnforcedItemsAndAlertsStillGoIn)
{
    _manager.setParsingSizes(1024, 131072, 10);
    std::vector<bool> added;
    run("many", ztUInt32, [&](ParserManager& m, uint32_t h) {
        // The root and network parsers added their items before this parser.
        for (uint32_t i = m.getNumMeta(); i < 10; ++i) {
            added.push_back(m.addMeta(h, i) != nullptr);
        }
        EXPECT_NE(m.addMeta(h, uint32_t(99)), nullptr); // the 11th item: one past the limit
        m.addMeta(h, uint32_t(100));                    // the 12th throws
        ADD_FAILURE() << "not reached";
    });
    EXPECT_EQ(valueOf("alert"), "Parse: Max Meta Reached");
    EXPECT_EQ(_metas->size(), 12u);
}

TEST_F(MetaInsertionTest, CallbacksNestNoDeeperThanFour)
{
    LogCapture log;
    auto calls = std::make_shared<int>(0);
    auto handle = std::make_shared<uint32_t>(0);
    // Every callback of "chain" adds another "chain" item, one level deeper.
    add<FakeToken>("listener", FakeHooks{[=](ParserManager& m, Parser& self) {
                                             *handle = m.registerMeta("chain", ztUInt32, &self);
                                             m.registerCallback("chain", ztUInt32, 0, &self);
                                         },
                                         {},
                                         [=](ParserManager& m, Meta*, PacketData const*) {
                                             ++*calls;
                                             m.addMeta(*handle, uint32_t(*calls));
                                         },
                                         {},
                                         {}});
    // Callbacks are armed once the pre-session parsers are done: a post-session parser starts it.
    add<FakePost>("starter", FakeHooks{{}, [=](ParserManager& m, SessionData const&) { m.addMeta(*handle, 0u); }});
    load();
    auto metas = _pool.collection();
    parse(metas);
    EXPECT_EQ(*calls, 4);
    uint32_t chained = 0;
    for (auto& meta : metas) {
        chained += meta.getType() == "chain" ? 1 : 0;
    }
    EXPECT_EQ(chained, 5u); // the fifth item stays; only its callbacks are skipped
    EXPECT_TRUE(log.sink->has("Maximum meta callback depth reached"));
}

} // namespace
} // namespace zt::test
