#include "ZtLogParse/AssignmentFunctions.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/ValueMap.h"

#include <gtest/gtest.h>

#include <deque>

namespace zt::lumivane {
namespace {

// Argument functors over texts that outlive the call.
struct Texts {
    std::deque<std::string> storage;
    Function::ArgFunctors functors;

    explicit Texts(std::initializer_list<std::string> texts)
    {
        for (auto const& resultText : texts) {
            storage.push_back(resultText);
            std::string const& kept = storage.back();
            functors.push_back([&kept] { return Function::ArgVariant(CharRange(kept.data(), kept.data() + kept.size())); });
        }
    }
};

std::string resultText(Function::ResultType const& result)
{
    if (auto const* owned = std::get_if<std::string>(&result))
        return *owned;
    CharRange const range = std::get<CharRange>(result);
    return std::string(range.begin(), range.end());
}

std::string run(Function const& function, std::initializer_list<std::string> arguments)
{
    Texts args(arguments);
    Function::ResultType result;
    function.invoke(result, args.functors);
    return resultText(result);
}

TEST(AssignmentFunctions, stringFunctions)
{
    StrEndAssignment const strend("x", 3, {});
    SubstringAssignment const cut("x", 3, 2, "", {});
    SubstringAssignment const afterEquals("x", 4, 0, "=", {});
    SubstringAssignment const afterAb("x", 10, 0, "ab", {});
    StrCatAssignment const strcat("x", {}, {"id=", "", "/", ""});
    struct Row {
        char const* what;
        Function const& function;
        std::initializer_list<std::string> args;
        std::string result;
    } const rows[] = {
        {"STREND keeps the end", strend, {"abcdef"}, "def"},
        {"STREND of a short text", strend, {"ab"}, "ab"},
        {"STREND of nothing", strend, {""}, ""},
        {"SUBSTRING", cut, {"abcdefgh"}, "cde"},
        {"SUBSTRING start past the end", cut, {"ab"}, ""},
        {"SUBSTRING after a marker", afterEquals, {"key=value"}, "valu"},
        {"SUBSTRING after a two-character marker", afterAb, {"xxabyy"}, "yy"},
        // A partial match ("a" of "ab") does not hide a match that starts inside it.
        {"SUBSTRING marker after a partial match", afterAb, {"aabyy"}, "yy"},
        {"SUBSTRING marker absent", afterAb, {"yy"}, ""},
        {"STRCAT", strcat, {"7", "9"}, "id=7/9"},
        {"STRCAT with an empty value", strcat, {"", "9"}, "id=/9"},
        {"constant", ConstantValueAssignment("x", "v"), {}, "v"},
        {"context text before the kind", ContextFunction("x", ',', {}), {"a b,c,d"}, "a b"},
        {"remove double quotes", RemoveQuotes("x", {}), {"\"q\""}, "q"},
        {"unbalanced quotes stay", RemoveQuotes("x", {}), {"\"q'"}, "\"q'"},
        {"value map of the first non-empty argument", ValueMapLookup("x", "m", {}, std::make_shared<ValueMap>("none", "1='low'|2='high'", ValueMap::EQUAL)), {"", "2"}, "high"},
    };
    for (Row const& row : rows)
        EXPECT_EQ(run(row.function, row.args), row.result) << row.what;
}

TEST(AssignmentFunctions, refusals)
{
    struct Row {
        char const* what;
        std::shared_ptr<Function const> function;
        std::initializer_list<std::string> args;
        std::string error;
    } const rows[] = {
        {"STREND with two", std::make_shared<StrEndAssignment>("x", 3, Function::ArgList{}), {"a", "b"},
         "Invalid arguments to STREND function, expected 1, received 2"},
        {"STRCAT with one segment", std::make_shared<StrCatAssignment>("x", Function::ArgList{}, std::vector<std::string>{""}), {"a"},
         "Invalid arguments to STRCAT function, expected atleast two parameter"},
        {"STRCAT out of arguments", std::make_shared<StrCatAssignment>("x", Function::ArgList{}, std::vector<std::string>{"", ""}), {"a"},
         "Literals to Variable mapping STRCAT function, 2, 1"},
        {"SUBSTRING with two", std::make_shared<SubstringAssignment>("x", 1, 0, "", Function::ArgList{}), {"a", "b"},
         "Invalid arguments to SUBSTRING function expected 1"},
        {"context without argument", std::make_shared<ContextFunction>("x", ',', Function::ArgList{}), {},
         "context assignment function needs 1 argument"},
        {"not evaluated yet", std::make_shared<CnvtDomainFunction>("x", Function::ArgList{}), {"a"},
         "CNVTDOMAIN function cannot be evaluated yet"},
    };
    for (Row const& row : rows) {
        try {
            run(*row.function, row.args);
            ADD_FAILURE() << row.what << ": no error";
        } catch (LogicError const& e) {
            EXPECT_EQ(e.message(), row.error) << row.what;
        }
    }
}

TEST(AssignmentFunctions, contextWithoutKindAssignsNothing)
{
    Texts args({"abc"});
    Function::ResultType result = std::string("untouched");
    ContextFunction("x", ',', {}).invoke(result, args.functors);
    EXPECT_EQ(std::get<std::string>(result), "untouched");
}

TEST(AssignmentFunctions, vendorMapNamesTheDeviceOfAVendorAndProduct)
{
    VendorMap const map{{"AcmeFW", {"acmefw", ""}}, {"BoxIDS", {"boxids", "boxcustom"}}};
    VendorMapFunction mapped("VENDORMAP", {});
    mapped.setMap(&map);
    VendorMapFunction const unmapped("VENDORMAP", {});
    struct Row {
        char const* what;
        VendorMapFunction const& function;
        std::initializer_list<std::string> args;
        std::string result;
    } const rows[] = {
        {"known, letter case ignored", mapped, {"acme", "fw"}, "acmefw"},
        {"unknown: lower case, blanks and the vendor's end marked", mapped, {"Big Box", "Web Guard 2"}, "big_box_web_guard_2"},
        {"one argument", mapped, {"Acme"}, ""},
        {"no table yet", unmapped, {"Acme", "FW"}, ""},
    };
    for (auto const& row : rows)
        EXPECT_EQ(run(row.function, row.args), row.result) << row.what;
    Texts args{"Box", "IDS"};
    Function::ResultType result;
    mapped.invoke(result, args.functors);
    auto const* pair = std::get_if<Function::StrResultPair>(&result);
    ASSERT_NE(pair, nullptr) << "a custom device comes with the device";
    EXPECT_EQ(std::string(pair->first.begin(), pair->first.end()), "boxids");
    EXPECT_EQ(std::string(pair->second.begin(), pair->second.end()), "boxcustom");
}

} // namespace
} // namespace zt::lumivane
