#include "ZtEngine/Module.h"

#include "ZtNetwork/ServerManager.h"

#include <gtest/gtest.h>

#include <regex>

namespace zt {
namespace {

class PlainModule : public Module {
public:
    void create(std::shared_ptr<ServerManager>) override {}
    void init(std::shared_ptr<ServerManager>) override {}
    char const* name() const override { return "plain"; }
    boost::locale::message prettyName() const override { return boost::locale::message("Plain"); }
    void exit(std::shared_ptr<ServerManager>) override {}
    unsigned short defaultPort() const override { return 1; }
    std::string workingDirectory() const override { return "/"; }
    unsigned snmpOID() const override { return 1; }
};

class SuffixModule : public PlainModule {
public:
    std::string getTargetSuffix() const override { return "-x"; }
};

TEST(Module, VersionTexts)
{
    PlainModule const plain;
    SuffixModule const suffixed;
    std::string const version = plain.getVersion(false, false);
    std::string const full = plain.getVersion(true, false);
    EXPECT_TRUE(std::regex_match(version, std::regex("\\d+\\.\\d+\\.\\d+\\.\\d+"))) << version;
    EXPECT_TRUE(std::regex_match(plain.getRevision(), std::regex("[0-9a-f]{9}"))) << plain.getRevision();
    EXPECT_EQ(plain.getRelease(), "0.1." + plain.getRevision());
    EXPECT_EQ(full, version + "-" + plain.getRelease());
    EXPECT_TRUE(std::regex_match(plain.getBuildDate(), std::regex("[A-Z][a-z]{2} \\d{1,2} \\d{4}")))
        << plain.getBuildDate();

    struct Case {
        Module const& module;
        bool full;
        bool withSuffix;
        std::string expected;
    };
    Case const cases[] = {
        {plain, false, true, version}, // the empty suffix changes nothing
        {plain, true, true, full},
        {suffixed, false, true, version + "-x"},
        {suffixed, true, true, full + "-x"},
        {suffixed, false, false, version},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.module.getVersion(c.full, c.withSuffix), c.expected) << c.full << c.withSuffix;
}

TEST(Module, SetOptionsKeepsOnlyTheLastList)
{
    PlainModule module;
    module.setOptions(StringParams("a=1 b=2"));
    module.setOptions(StringParams("c=3"));
    ASSERT_EQ(module.getOptions().size(), 1u);
    EXPECT_EQ(module.getOptions().name(0), "c");
}

} // namespace
} // namespace zt
