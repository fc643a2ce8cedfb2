#include "ZtLogParse/VariableDefinition.h"

#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include "ZtCore/Exception.h"
#include "ZtStream/File.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/errinfo_file_name.hpp>

namespace zt::lumivane {
namespace {

TEST(VariableRecord, initialisationRules)
{
    struct Row {
        char const* what;
        std::string flags;
        std::string format;
        std::string tokenize;
        MetaVariable::MetaFlags parsedFlags;
        ZtVariantFormat parsedFormat;
        bool tokenized;
    } const rows[] = {
        {"empty texts", "", "", "", MetaVariable::None, ztText, false},
        {"unknown flag", "Sometimes", "Text", "", MetaVariable::None, ztText, false},
        {"keyword with a tail", "Durations", "Text", "", MetaVariable::Duration, ztText, false},
        {"lower-case keyword", "duration", "Text", "", MetaVariable::None, ztText, false},
        {"file", "File", "UInt32", "", MetaVariable::File, ztUInt32, false},
        {"transient tokenizes by default", "Transient", "Text", "", MetaVariable::Transient, ztText, true},
        {"transient with another word", "Transient", "Text", "maybe", MetaVariable::Transient, ztText, true},
        {"transient with FALSE", "Transient", "Text", "FALSE", MetaVariable::Transient, ztText, false},
        {"transient with 0", "Transient", "Text", "0", MetaVariable::Transient, ztText, false},
        {"none with TRUE", "None", "Text", "TRUE", MetaVariable::None, ztText, true},
        {"none with 1", "None", "Text", "1", MetaVariable::None, ztText, true},
        {"none with yes", "None", "Text", "yes", MetaVariable::None, ztText, false},
        {"format in lower case", "None", "ipv4", "", MetaVariable::None, ztIPv4, false},
        {"format with a trailing blank", "None", "IPv4 ", "", MetaVariable::None, ztText, false},
        {"bound is no variable format", "None", "LowerBound", "", MetaVariable::None, ztText, false},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        VariableType record;
        VariableMapBase::init(record, "name", "key", "", row.flags, row.format, "", row.tokenize);
        EXPECT_EQ(record.flags, row.parsedFlags);
        EXPECT_EQ(record.format, row.parsedFormat);
        EXPECT_EQ(record.tokenize, row.tokenized);
    }
}

TEST(VariableRecord, nullTokensShareTheirStorageWithCopies)
{
    VariableType record;
    VariableMapBase::init(record, "n", "k", "", "", "", "|-||none|", "");
    EXPECT_TRUE(record.isNullToken("-"));
    EXPECT_TRUE(record.isNullToken("none"));
    EXPECT_FALSE(record.isNullToken("NONE"));
    EXPECT_FALSE(record.isNullToken(""));
    EXPECT_EQ(record.nullTokens.size(), 2u);

    VariableType copy = record;
    record.setNullTokens("other");
    EXPECT_TRUE(copy.isNullToken("none"));
    EXPECT_FALSE(record.isNullToken("none"));
    EXPECT_FALSE(VariableType().isNullToken(""));
}

TEST(LumivaneVariablesTable, systemVariablesAndIndexes)
{
    LumivaneVariables table;
    std::vector<MetaVariable> described;
    table.getMetaVariables(described);
    ASSERT_EQ(described.size(), 11u);
    EXPECT_EQ(described[0].key, "");
    EXPECT_EQ(described[1].key, "time");
    EXPECT_EQ(described[2].name, "");
    EXPECT_EQ(described[2].key, "sessionid");
    EXPECT_EQ(described[10].key, "msg");
    EXPECT_TRUE(table.find(std::string("time"))->readOnly);
    EXPECT_EQ(table.find(std::string("sessionid")), nullptr);
    EXPECT_EQ(table.findZtKey("sessionid")->index, 2u);
    EXPECT_EQ(table.findZtKey(""), nullptr);

    for (std::size_t bad : {std::size_t(0), table.size()}) {
        try {
            table.find(bad);
            ADD_FAILURE() << "no error for " << bad;
        } catch (LogicError const& e) {
            EXPECT_EQ(e.message(), "Invalid variable index encountered: " + std::to_string(bad));
            EXPECT_EQ(e.module(), "LogParse");
        }
    }

    unsigned int next = 100;
    std::map<std::string, unsigned int> handles;
    auto const assign = [&](char const* key, ZtVariantFormat) {
        auto const [it, inserted] = handles.emplace(key, next);
        next += inserted;
        return it->second;
    };
    EXPECT_TRUE(table.setHandles(assign));
    EXPECT_TRUE(table.setHandles(assign));
    EXPECT_EQ(table.find(std::size_t(1))->metaHandle, 100u);
    EXPECT_TRUE(table.handlesAssigned());
    // Handles of another registration are refused and change nothing.
    EXPECT_FALSE(table.setHandles([](char const*, ZtVariantFormat) { return 7u; }));
    EXPECT_EQ(table.find(std::size_t(1))->metaHandle, 100u);
}

class MappingFiles : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(_dir.path() / "lumivane" / "etc"); }

    void write(std::string const& relative, std::string const& mappings)
    {
        zt::test::writeFile((_dir.path() / relative).string(),
                        "<?xml version=\"1.0\"?>\n<tables><mappings>\n" + mappings + "</mappings></tables>\n");
    }
    std::string standard() const { return (_dir.path() / "lumivane" / "etc" / "table-map.xml").string(); }

    zt::test::TempDir _dir;
    zt::test::LogCapture _log;
    LumivaneVariables _table;
};

TEST_F(MappingFiles, noFilesLeaveTheSystemVariablesAndTheContentUntouched)
{
    std::filesystem::remove_all(_dir.path() / "lumivane");
    _table.loadLegacy(File(_dir.path().string()));
    EXPECT_EQ(_table.size(), 11u);
    // Loading reads the content root; it creates nothing in it.
    EXPECT_FALSE(std::filesystem::exists(_dir.path() / "lumivane"));
    EXPECT_TRUE(_log.contains("LogParse", "Loaded 0 mappings from \"" + standard() + "\""));
}

TEST_F(MappingFiles, mappingsOverridesConflictsAndFallbacks)
{
    write("lumivane/etc/table-map.xml",
          R"(<mapping lumivaneName="stime" ztName="time" format="TimeT"/>
             <mapping lumivaneName="message" ztName="msg" format="Text"/>
             <mapping lumivaneName="saddr" ztName="ip.src" format="IPv4" failureMapping="shost" failureKey="ignored"/>
             <mapping lumivaneName="shost" ztName="host.src"/>
             <mapping lumivaneName="daddr" ztName="ip.src" format="Text"/>
             <mapping lumivaneName="dport" ztName="ip.dstport" format="UInt16" failureKey="bad.port"/>
             <mapping lumivaneName="sport" ztName="ip.srcport" format="UInt16" failureKey="bad.port"/>
             <mapping lumivaneName="user" ztName="user.dst" failureMapping="nobody"/>
             <mapping lumivaneName="" ztName="x"/>
             <mapping lumivaneName="toolong" ztName="a.key.name.of.17c"/>
             <mapping lumivaneName="limit16" ztName="a.key.name.of.16" format=""/>
             <mapping lumivaneName="fqdn" ztName="host.src" format="Text"/>)");
    write("lumivane/etc/table-map-custom.xml", R"(<mapping lumivaneName="shost" ztName="host.src" nullTokens="-"/>
             <mapping lumivaneName="msg" ztName="event.desc"/>)");
    _table.loadLegacy(File(_dir.path().string()));

    EXPECT_EQ(_table.find(std::string("stime")), nullptr);
    EXPECT_TRUE(_log.contains("LogParse", "Ignoring mapping to system meta key for stime in file table-map.xml"));
    EXPECT_EQ(_table.find(std::string("message"))->key, "msg");

    // The custom mapping of msg replaces the overridable system variable in place.
    VariableType const* msg = _table.find(std::string("msg"));
    EXPECT_EQ(msg->index, 10u);
    EXPECT_EQ(msg->key, "event.desc");
    EXPECT_FALSE(msg->system);

    // The custom file's shost keeps the first index and wins.
    VariableType const* shost = _table.find(std::string("shost"));
    EXPECT_TRUE(shost->isNullToken("-"));
    EXPECT_TRUE(_log.contains("LogParse", "Found mapping override for shost in file table-map-custom.xml"));

    // failureMapping wins over failureKey and names a variable by its index.
    EXPECT_EQ(_table.find(std::string("saddr"))->fallbackIndex, shost->index);

    // A later mapping of a key with another format is withdrawn; its index stays empty.
    EXPECT_EQ(_table.find(std::string("daddr")), nullptr);
    EXPECT_TRUE(_log.contains("LogParse", "Invalid mapping daddr, ztName ip.src (Text) previously defined with format of IPv4"));
    std::vector<MetaVariable> described;
    _table.getMetaVariables(described);
    ASSERT_GT(described.size(), 15u);
    EXPECT_EQ(described[14].key, "");

    // Two mappings naming one unmapped failure key share one new record.
    VariableType const* bad = _table.find(std::string("#bad.port"));
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->format, ztText);
    EXPECT_TRUE(bad->tokenize);
    EXPECT_EQ(_table.find(std::string("dport"))->fallbackIndex, bad->index);
    EXPECT_EQ(_table.find(std::string("sport"))->fallbackIndex, bad->index);

    EXPECT_EQ(_table.find(std::string("user"))->fallbackIndex, 0u);
    EXPECT_TRUE(_log.contains("LogParse", "Invalid mapping user, no mapping corresponding to failureMapping nobody"));
    EXPECT_TRUE(_log.contains("LogParse", "lumivaneName and ztName attributes cannot be empty: lumivaneName:'' ztName:'x'"));

    // A key name longer than the 16 characters a key holds is refused, not registered.
    EXPECT_EQ(_table.find(std::string("toolong")), nullptr);
    EXPECT_TRUE(_log.contains("LogParse", "ztName attribute cannot exceed 16 characters: lumivaneName:'toolong'"));
    EXPECT_EQ(_table.find(std::string("limit16"))->format, ztText);

    // The key map keeps the smallest name of a key.
    EXPECT_EQ(_table.findZtKey("host.src")->name, "fqdn");
    EXPECT_TRUE(_log.contains("LogParse", "Loaded 10 mappings from"));
}

TEST_F(MappingFiles, legacyFileIsPreferredWithAWarning)
{
    write("lumivane/table-map.xml", R"(<mapping lumivaneName="old" ztName="old.key"/>)");
    write("lumivane/etc/table-map.xml", R"(<mapping lumivaneName="new" ztName="new.key"/>)");
    _table.loadLegacy(File(_dir.path().string()));
    EXPECT_NE(_table.find(std::string("old")), nullptr);
    EXPECT_EQ(_table.find(std::string("new")), nullptr);
    EXPECT_TRUE(_log.contains("LogParse", "is deprecated, we recommend to configure"));
}

TEST_F(MappingFiles, brokenFilesCarryTheirPath)
{
    struct Row {
        char const* what;
        std::string text;
        std::string error; // start of the message
    } const rows[] = {
        {"no mappings element", "<?xml version=\"1.0\"?><tables/>", "Invalid lumivane mappings file, missing mappings element"},
        {"malformed", "<mappings><mapping", ""},
        {"missing key attribute", "<mappings><mapping lumivaneName=\"a\"/></mappings>",
         "XmlElement mapping does not have required attribute ztName"},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(row.what);
        zt::test::writeFile(standard(), row.text);
        LumivaneVariables table;
        try {
            table.loadLegacy(File(_dir.path().string()));
            ADD_FAILURE() << "no error";
        } catch (Exception const& e) {
            EXPECT_EQ(e.message().substr(0, row.error.size()), row.error);
            auto const* path = boost::get_error_info<boost::errinfo_file_name>(e);
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(*path, standard());
        }
    }
}

TEST(KestrovaneVariablesTable, variantsSourceNamesAndConflicts)
{
    KestrovaneVariables table;
    VariableType record;
    VariableMapBase::init(record, "src", "ip.src", "", "None", "IPv4", "", "");
    std::uint32_t const first = table.addVariable(record);
    EXPECT_EQ(table.addVariable(record), first);

    VariableType transient = record;
    transient.flags = MetaVariable::Transient;
    std::uint32_t const variant = table.addVariable(transient);
    EXPECT_NE(variant, first);
    EXPECT_EQ(table.find(std::string("ip.src"))->index, first);
    EXPECT_EQ(table.find(std::size_t(variant))->flags, MetaVariable::Transient);

    VariableType text = record;
    text.format = ztText;
    try {
        table.addVariable(text);
        ADD_FAILURE() << "no error";
    } catch (LogicError const& e) {
        EXPECT_EQ(e.message(), "Variable 'ip.src' is defined by two different files and contain different types");
    }
    EXPECT_EQ(table.size(), 3u);

    table.addSourceName("source_ip", "ip.src");
    std::string key = "untouched";
    EXPECT_FALSE(table.isSourceName("other", key));
    EXPECT_EQ(key, "untouched");
    EXPECT_TRUE(table.isSourceName("source_ip", key));
    EXPECT_EQ(key, "ip.src");
    EXPECT_EQ(table.find(std::string("source_ip"))->index, first);

    table.addMaxCard("ip.src", 4);
    EXPECT_EQ(table.getCardinals()->at("ip.src"), 4);
}

} // namespace
} // namespace zt::lumivane
