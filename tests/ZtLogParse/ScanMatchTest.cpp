// Matching message bodies against unstructured content: literals, variables between and after them,
// adjacent variables, option lists, typed variables that send matching back into an earlier chunk,
// and the message groups that try their patterns in order.

#include "../../fuzz/HeaderScan.h"
#include "../../fuzz/ScanMatchFuzzEntry.h"

#include "ZtLogParse/Group.h"
#include "ZtLogParse/LumivaneFile.h"
#include "ZtLogParse/MatchResults.h"
#include "ZtLogParse/ScanPattern.h"

#include "support/FuzzCorpus.h"
#include "support/PrefixFormat.h"

#include <gtest/gtest.h>

namespace zt::lumivane {
namespace {

using fuzz::FixtureDefinition;

// "L(text)=[value]" per literal node, "V(name)=[value]" per variable, "P(name)=[value]" for the
// payload marker, in match order.
std::string describeResults(MatchResults const& results)
{
    std::string out;
    for (auto const& node : results) {
        if (!out.empty())
            out += ' ';
        out += node.type == Pattern::Node::LITERAL ? "L(" : node.type == Pattern::Node::PAYLOAD ? "P(" : "V(";
        out.append(node.name.begin(), node.name.end());
        out += ")=[";
        out.append(node.range.begin(), node.range.end());
        out += ']';
    }
    return out;
}

// A device whose "num" and "n2" variables take digits only and whose "hex" variable takes "0x" values.
struct TypedDevice {
    TypedDevice() : file("dev", "", "dev", nullptr, "", false)
    {
        file.getVarTypes()->addVarType("num", std::make_shared<test::DigitsFormat>(), 0);
        file.getVarTypes()->addVarType("n2", std::make_shared<test::DigitsFormat>(), 0);
        file.getVarTypes()->addVarType("hex", test::prefix("0x"), 0);
    }
    LumivaneFile file;
};

struct ScanCase {
    char const* name;
    char const* content;
    char const* body;
    char const* expected; // the match nodes, or null for no match
};

TEST(ScanPatternMatch, UnstructuredTable)
{
    ScanCase const cases[] = {
        {"content opening with a literal: other text first", "a <v>", "x a 1", nullptr},
        {"content opening with a literal: blanks first", "a <v>", "  a 1", "L(a)=[a] V(v)=[ 1]"},
        {"variable between literals takes the text up to the leftmost next literal", "a <v> b", "a x b y b",
         "L(a)=[a] V(v)=[ x ] L(b)=[b]"},
        {"content ending with a literal ignores the rest", "a <v> b", "a 1 b tail", "L(a)=[a] V(v)=[ 1 ] L(b)=[b]"},
        {"content ending with a variable gives it the rest", "a <v>", "a 1 2 3 ", "L(a)=[a] V(v)=[ 1 2 3]"},
        {"adjacent variables split at the first blank", "<x> <y>", "one two three", "V(x)=[one] V(y)=[two three]"},
        {"adjacent variables split at a blank run", "<x> <y>", "one   two", "V(x)=[one] V(y)=[  two]"},
        // The first variable never takes an empty value from the blanks in front of it.
        {"adjacent variables behind a blank run", "a <x> <y>", "a   one two", "L(a)=[a] V(x)=[one] V(y)=[two]"},
        {"adjacent variables without a blank", "<x> <y>", "onetwo", nullptr},
        {"variable before the payload marker without a blank", "<x> <!payload>", "onetwo",
         "V(x)=[onetwo] P()=[]"},
        {"variable before the payload marker at the end of the body", "a <x> <!payload>", "a", nullptr},
        {"first alternative that matches wins", "{x <v>|x <w>}", "x 1", "L(x)=[x] V(v)=[ 1]"},
        {"a failed alternative leaves no nodes", "{a <v> q|a <w>}", "a 1", "L(a)=[a] V(w)=[ 1]"},
        {"missing literal", "a <v> b", "a 1 c", nullptr},
        {"empty body", "a <v>", "", nullptr},
        {"typed variable fits", "id <num> ; <r>", "id 12 ; q", "L(id)=[id] V(num)=[12] L(;)=[;] V(r)=[ q]"},
        {"typed variable cut by the next chunk sends matching back to its chunk", "id {<num>|<word>} ; <r>",
         "id 12x ; q", "L(id)=[id] V(word)=[ 12x ] L(;)=[;] V(r)=[ q]"},
        {"typed variable of the last alternative fails the match", "id {<num>|<hex>} ; <r>", "id 12x ; q", nullptr},
        {"typed variable ending the last chunk: next alternative of the chunk", "a {<num>|<word>}", "a x1",
         "L(a)=[a] V(word)=[ x1]"},
        {"typed variable ending the content fits", "a {<num>|<word>}", "a 42", "L(a)=[a] V(num)=[42]"},
        // The first chunk opens with a literal: trying its next alternative starts at the body's start.
        {"first chunk retried from the body's start", "{k <num>|k <word>} ; <r>", "k 1x ; z",
         "L(k)=[k] V(word)=[ 1x ] L(;)=[;] V(r)=[ z]"},
        {"typed adjacent variables", "<num> <n2> <r>", "12 34 rest", "V(num)=[12] V(n2)=[34] V(r)=[rest]"},
        {"typed adjacent variable that does not fit", "<num> <r>", "ab cd", nullptr},
    };
    TypedDevice device;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureDefinition const definition(&device.file, "m", c.content, false);
        ScanPattern const pattern(0, 1, &definition, definition.content(), MessageDefinition::UNSTRUCTURED);
        std::string const body = c.body;
        MatchResults results;
        bool const matched = pattern.match(CharRange(body.data(), body.data() + body.size()), results);
        EXPECT_EQ(matched, c.expected != nullptr);
        if (matched && c.expected)
            EXPECT_EQ(describeResults(results), c.expected);
    }
}

TEST(ScanPatternMatch, ValuesOnlyCheckedForLegacyDeviceFiles)
{
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    FixtureDefinition const definition(&file, "m", "id <num> ; <r>", false);
    ScanPattern const pattern(0, 1, &definition, definition.content(), MessageDefinition::UNSTRUCTURED);
    std::string const body = "id x ; q";
    MatchResults results;
    EXPECT_TRUE(pattern.match(CharRange(body.data(), body.data() + body.size()), results));
}

TEST(ScanPatternMatch, StructuredBodiesAreNotUnstructuredMatches)
{
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    FixtureDefinition const definition(&file, "m", "a <v>", false);
    ScanPattern const pattern(0, 1, &definition, definition.content(), MessageDefinition::PROTOBUF);
    std::string const body = "a 1";
    MatchResults results;
    EXPECT_FALSE(pattern.match(CharRange(body.data(), body.data() + body.size()), results));
}

TEST(ScanGroup, FirstMatchingPatternAndManualMatch)
{
    ParseFile const file("dev", "", "dev", nullptr, true, "");
    FixtureDefinition first(&file, "m", "login <user> from <ip>", false);
    FixtureDefinition second(&file, "m", "login <user>", false);
    auto const both = std::make_shared<SharedScanGroup>("dev", std::vector<MessageDefinition*>{&first, &second});
    auto const one = std::make_shared<SharedScanGroup>("dev", std::vector<MessageDefinition*>{&second});
    ASSERT_EQ(both->size(), 2u);

    struct Case {
        char const* body;
        MessageDefinition const* definition; // of the pattern that matched, null for none
    };
    Case const cases[] = {
        {"login bob from 10.0.0.1", &first},
        {"login bob", &second},
        {"logout bob", nullptr},
    };
    ScanGroup group(both);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        std::string const body = c.body;
        MatchResults results;
        auto* matched = group.match(CharRange(body.data(), body.data() + body.size()), results);
        EXPECT_EQ(matched ? matched->getDefinition() : nullptr, c.definition);
        if (matched)
            EXPECT_EQ(matched->getPayloadRange().begin(), body.data());
    }

    std::string const body = "anything at all";
    CharRange const data(body.data(), body.data() + body.size());
    MatchResults results;
    EXPECT_EQ(ScanGroup(both).setManualMatch(results, data), nullptr);
    EXPECT_FALSE(results.hasPattern());
    auto* manual = ScanGroup(one).setManualMatch(results, data);
    ASSERT_EQ(manual, &results);
    EXPECT_EQ(results.getDefinition(), &second);
    EXPECT_TRUE(results.empty());
}

TEST(ScanMatchFuzzCorpus, InputsMatchWithoutFindings)
{
    zt::test::replayFuzzCorpus("scanmatch", fuzz::fuzzScanMatch);
}

} // namespace
} // namespace zt::lumivane
