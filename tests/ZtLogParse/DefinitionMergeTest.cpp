// Merging one file's definitions into a device's: replacement by id, insertBefore/insertAfter,
// new definitions in front, message groups, and the conflicts between ordering attributes.

#include "ZtLogParse/DefinitionMerge.h"

#include "support/DefinitionFixture.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using namespace zt::lumivane;

// Builds definitions from "group/id", "group/id:after=x", "group/id:before=y" words; a group "H"
// makes a header.
class MergeBench {
public:
    MessageDefinitionList list(std::string const& words)
    {
        MessageDefinitionList out;
        std::istringstream in(words);
        for (std::string word; in >> word;) {
            auto const slash = word.find('/');
            std::string rest = word.substr(slash + 1);
            std::string after;
            std::string before;
            for (auto colon = rest.rfind(':'); colon != std::string::npos; colon = rest.rfind(':')) {
                std::string const option = rest.substr(colon + 1);
                (option.rfind("after=", 0) == 0 ? after : before) = option.substr(option.find('=') + 1);
                rest.erase(colon);
            }
            _fixture.vendorId = word.substr(0, slash);
            _fixture.id = rest;
            auto definition = _fixture.build("x");
            definition->setHeaderMessage(_fixture.vendorId == "H");
            definition->setInsertAfter(after);
            definition->setInsertBefore(before);
            definition->setFileOrder(out.size() + 1);
            out.push_back(definition.get());
            _owned.push_back(std::move(definition));
        }
        return out;
    }

    static std::string text(MessageDefinitionList const& list)
    {
        std::string out;
        for (MessageDefinition const* d : list)
            out += (out.empty() ? "" : " ") + d->vendorId() + "/" + d->id() +
                   (static_cast<LumivaneDefinition const*>(d)->isCustom() ? "*" : "");
        return out;
    }

private:
    test::DefinitionFixture _fixture;
    std::vector<std::unique_ptr<LumivaneDefinition>> _owned;
};

struct MergeCase {
    char const* what;
    char const* device;
    char const* added;
    char const* expected; // "*" marks a custom definition
    char const* warning;  // a text one warning holds; empty: no warning at all
};

MergeCase const CASES[] = {
    {"base attributes are dropped", "", "g/a:after=b g/b", "g/a g/b",
     "Base parser defines unsupported 'insertAfter' or 'insertBefore' for MESSAGE ID (a), ignoring."},
    {"new messages go in front in file order", "g/b1 g/b2", "g/n1 g/n2", "g/n1* g/n2* g/b1 g/b2", ""},
    {"same id replaces in place", "g/a g/b g/c", "g/b", "g/a g/b* g/c", ""},
    {"same id with an attribute drops it", "g/a g/b", "g/a:after=b", "g/a* g/b",
     "Custom parser defined 'insertAfter' or 'insertBefore' for custom MESSAGE ID (a) GROUP (g) already in base "
     "parser, ignoring."},
    {"chain after a base message", "g/x g/B g/y", "g/A:after=B g/C:after=A", "g/x g/B g/A* g/C* g/y", ""},
    // An unrelated definition between the two makes the pairwise comparison cyclic; the chain still
    // finds its references.
    {"chain across an unrelated definition", "g/x g/B g/y", "g/A:after=B g/M g/C:after=A",
     "g/M* g/x g/B g/A* g/C* g/y", ""},
    {"insertBefore", "g/a g/b", "g/n:before=b", "g/a g/n* g/b", ""},
    {"circular insertAfter", "g/b", "g/A:after=C g/C:after=A", "g/A* g/C* g/b",
     "Custom parser defined 'insertAfter' attributes creating a circular dependency for MESSAGE ID (A) and ID (C)."},
    {"circular insertBefore", "g/b", "g/A:before=C g/C:before=A", "g/A* g/C* g/b",
     "Custom parser defined 'insertBefore' attributes creating a circular dependency for MESSAGE ID (A) and ID (C)."},
    {"redundant pair", "g/b", "g/A:after=C g/C:before=A", "g/C* g/A* g/b",
     "Custom parser defined redundant 'insertAfter' attribute for MESSAGE ID (A) referencing ID (C)."},
    {"reference into another group", "g/a h/b", "g/n:before=b", "g/n* g/a h/b",
     "Custom parser defined 'insertBefore' attribute for custom MESSAGE ID (n) referencing non-existent MESSAGE ID "
     "(b)."},
    {"both attributes keep insertBefore", "g/a g/b g/c", "g/n:after=c:before=a", "g/n* g/a g/b g/c",
     "Custom parser defines both 'insertAfter' and 'insertBefore' for custom MESSAGE ID (n). Using 'insertBefore'."},
    {"a new group opens with the file's last", "g/a", "h/x h/y", "g/a h/x* h/y", ""},
    {"groups come out in byte order", "h/1 g/2 h/3", "g/n", "g/n* g/2 h/1 h/3", ""},
    {"headers form one list", "H/h1 H/h2", "H/hn:after=h1", "H/h1 H/hn* H/h2", ""},
    {"nothing added", "g/a", "", "g/a", ""},
};

TEST(DefinitionMerge, Cases)
{
    for (auto const& c : CASES) {
        SCOPED_TRACE(c.what);
        MergeBench bench;
        MessageDefinitionList device = bench.list(c.device);
        MessageDefinitionList added = bench.list(c.added);
        zt::test::LogCapture log;
        mergeDefinitions(device, added);
        EXPECT_TRUE(added.empty());
        EXPECT_EQ(MergeBench::text(device), c.expected);
        std::vector<std::string> warnings;
        for (auto const& entry : log.entries())
            if (entry.module == "LogParse" && entry.level == zt::LogLevel::Warning)
                warnings.push_back(entry.text);
        if (*c.warning)
            EXPECT_TRUE(log.contains("LogParse", c.warning));
        else
            EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
}

// References that form a longer cycle: the merge ends and places every definition once.
TEST(DefinitionMerge, CycleOfReferencesEnds)
{
    MergeBench bench;
    MessageDefinitionList device = bench.list("g/a g/b");
    MessageDefinitionList added = bench.list("g/A:after=B g/B:after=C g/C:after=A g/D:before=A");
    mergeDefinitions(device, added);
    ASSERT_EQ(device.size(), 6u);
    std::string const text = MergeBench::text(device);
    for (char const* id : {"g/A*", "g/B*", "g/C*", "g/D*", "g/a", "g/b"})
        EXPECT_NE(text.find(id), std::string::npos) << text;
}

TEST(DefinitionMerge, CustomInfoReportsChanges)
{
    MergeBench bench;
    MessageDefinitionList list = bench.list("g/a");
    EXPECT_EQ(setCustomFileInfo(list[0], true, "", ""), std::make_pair(true, false));
    EXPECT_EQ(setCustomFileInfo(list[0], true, "x", ""), std::make_pair(false, true));
    EXPECT_EQ(setCustomFileInfo(list[0], true, "x", ""), std::make_pair(false, false));
}

} // namespace
