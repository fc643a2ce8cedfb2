#include "ZtUtils/Values/Validation.h"

#include "ZtStream/MsgPack.h"
#include "ZtStream/StringStream.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "Xml/support/XmlDump.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zt::test {
namespace {

// The six characters the system always forbids in configured paths.
std::string const FORBIDDEN_PATH_CHARS = "; \t\r\n=";

// Empty when the validator accepts the text, else the refusal's message (module and code checked).
std::string refusal(Validation const& validation, std::string const& text)
{
    try {
        validation.validate(text);
        return {};
    } catch (ValidationError const& e) {
        EXPECT_EQ(e.module(), "Validation") << text;
        EXPECT_EQ(e.code(), 122) << text;
        return e.message();
    }
}

TEST(ValidationTest, AcceptsAndRefusesTexts)
{
    auto const length = std::make_shared<LengthValidation>(2, 4);
    auto const chars = std::make_shared<ValidCharsValidation>("abc");
    auto const one = std::make_shared<StringEnumValidation>("a,b,c", ',');
    auto const withEmpty = std::make_shared<StringEnumValidation>("a,,b", ',');
    auto const any = std::make_shared<StringEnumBitmaskValidation>("x,y", ',');
    auto const fixed = NewStaticEnumValidation({"zeta", "alpha", "mid"});
    struct Case {
        ValidationPtr validation;
        std::string text;
        std::string message; // empty when accepted
    } const cases[] = {
        {Validation::NotEmpty(), "x", ""},
        {Validation::NotEmpty(), "", "Value cannot be empty"},
        // Any decimal number within 32 bits is a boolean, not only 0 and 1.
        {Validation::Bool(), "0", ""},
        {Validation::Bool(), "1", ""},
        {Validation::Bool(), "2", ""},
        {Validation::Bool(), "4294967295", ""},
        {Validation::Bool(), "Yes", ""},
        {Validation::Bool(), "OFF", ""},
        {Validation::Bool(), "true", ""},
        {Validation::Bool(), "", "An empty string is not an accepted boolean value"},
        {Validation::Bool(), "4294967296", "Value '4294967296' is not a valid unsigned integer"},
        {Validation::Bool(), "99999999999999999999999", "Value '99999999999999999999999' is not a valid unsigned integer"},
        {Validation::Bool(), " on", "Value  on is not an accepted boolean value"},
        {Validation::Bool(), "1.0", "Value 1.0 is not an accepted boolean value"},
        {Validation::Bool(), "enabled", "Value enabled is not an accepted boolean value"},
        {Validation::Bool(), "tru", "Value tru is not an accepted boolean value"}, // prefix of a word
        {length, "ab", ""},
        {length, "abcd", ""},
        {length, "\xC3\xA9\xC3\xA9", ""}, // two characters, four bytes
        {length, "a", "Value length does not reach the minimum acceptable size of 2"},
        {length, "abcde", "Value length exceeds the maximum acceptable size of 4"},
        {length, "\xC3\xA9\xC3\xA9\xC3\xA9", "Value length exceeds the maximum acceptable size of 4"}, // 6 bytes
        {chars, "", ""},
        {chars, "cab", ""},
        {chars, "abd", "The value 'abd' can only contain the characters 'abc'"},
        {chars, std::string("a\0b", 3), "The value '" + std::string("a\0b", 3) + "' can only contain the characters 'abc'"},
        {one, "b", ""},
        {one, "B", "The value 'B' is invalid, must be one of the values 'a|b|c'"},
        {one, "a,b", "The value 'a,b' is invalid, must be one of the values 'a|b|c'"},
        {one, "", "The value '' is invalid, must be one of the values 'a|b|c'"},
        {withEmpty, "", ""}, // the empty item is a value
        {withEmpty, "c", "The value 'c' is invalid, must be one of the values 'a||b'"},
        // The static set is sorted and its refusal is not translated.
        {fixed, "mid", ""},
        {fixed, "beta", "The value 'beta' is invalid, must be one of the values 'alpha|mid|zeta'"},
        {fixed, "", "The value '' is invalid, must be one of the values 'alpha|mid|zeta'"},
        {any, "x", ""},
        {any, "y,x", ""},
        {any, "x,x", ""},
        {any, "x,z", "The value 'x,z' is invalid, it may only contain these values 'x|y'"},
        {any, "", "The value '' is invalid, it may only contain these values 'x|y'"},
        {any, "x,", "The value 'x,' is invalid, it may only contain these values 'x|y'"}, // empty part kept
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.validation->name()) + " '" + c.text + "'");
        EXPECT_EQ(refusal(*c.validation, c.text), c.message);
        // The flagged form checks the same way.
        bool refused = false;
        try {
            c.validation->validate(c.text, true);
        } catch (ValidationError const&) {
            refused = true;
        }
        EXPECT_EQ(refused, !c.message.empty());
    }
}

TEST(ValidationTest, NamesAndDescriptions)
{
    struct Case {
        ValidationPtr validation;
        char const* name;
        char const* description;
    } const cases[] = {
        {Validation::NotEmpty(), "not-empty", "Value cannot be empty"},
        {Validation::Bool(), "bool",
         "The value must be one of the following acceptable boolean values: 0,1,yes,no,true,false,on,off"},
        {std::make_shared<LengthValidation>(1, 10), "length", "The value length must be between 1 and 10, inclusive"},
        {std::make_shared<ValidCharsValidation>("0123456789"), "chars",
         "The value can only contain the characters: 0123456789"},
        {std::make_shared<FileValidation>(false, false, FORBIDDEN_PATH_CHARS), "file",
         "The file or directory must exist or be creatable on the system"},
        {std::make_shared<StringEnumValidation>("a,,b", ','), "enum-one", "The value must be one of the following: a||b"},
        {NewStaticEnumValidation({"zeta", "alpha", "mid"}), "enum-one",
         "The value must be one of the following: alpha|mid|zeta"},
        {std::make_shared<StringEnumBitmaskValidation>("x;y", ';'), "enum-any",
         "The value must be one or more of the following: x|y"},
        {std::make_shared<FunctionValidation>(nullptr), "function", ""},
        {std::make_shared<FunctionValidation>(nullptr, "Must be even", "even"), "even", "Must be even"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.validation->name(), c.name);
        EXPECT_EQ(c.validation->description(), c.description) << c.name;
    }
    EXPECT_EQ(Validation::NotEmpty(), Validation::NotEmpty()) << "one shared instance";
    EXPECT_EQ(Validation::Bool(), Validation::Bool()) << "one shared instance";
}

TEST(ValidationTest, FilePaths)
{
    TempDir tmp;
    std::string const root = tmp.path().string();
    writeFile(tmp.file("plain"), "x");
    FileValidation const create(true, false, FORBIDDEN_PATH_CHARS);
    FileValidation const existing(false, false, FORBIDDEN_PATH_CHARS);
    FileValidation const maybeEmpty(false, true, FORBIDDEN_PATH_CHARS);
    struct Case {
        FileValidation const& validation;
        std::string path;
        std::string message; // "" when accepted
    } const cases[] = {
        // Forbidden characters are refused before anything touches the file system.
        {create, root + "/a b", "File path '" + root + "/a b' has invalid character ' '"},
        {create, root + "/x=1;y", "File path '" + root + "/x=1;y' has invalid character '='"}, // the first one found
        {create, root + "/tab\there", "File path '" + root + "/tab\there' has invalid character '\t'"},
        {create, root + "/new/nested", ""},
        {create, root + "/plain/below", "File path '" + root + "/plain/below' is not a valid path"}, // under a file
        {create, "", "File path '' is not a valid path"},
        // a NUL byte would cut the path short at the file system: nothing is created
        {create, root + "/cut" + std::string(1, '\0') + "off", "File path '" + root + "/cut" + std::string(1, '\0') +
                                                                 "off' is not a valid path"},
        {existing, root, ""},
        {existing, tmp.file("plain"), ""}, // a file counts as existing
        {existing, root + "/missing", "File path '" + root + "/missing' does not exist"},
        {existing, "", "File path '' does not exist"},
        {maybeEmpty, "", ""},
        {maybeEmpty, " ", "File path ' ' has invalid character ' '"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(refusal(c.validation, c.path), c.message) << c.path;
    EXPECT_FALSE(std::filesystem::exists(root + "/a b"));
    EXPECT_FALSE(std::filesystem::exists(root + "/cut"));
    EXPECT_TRUE(std::filesystem::is_directory(root + "/new/nested"));
    EXPECT_FALSE(std::filesystem::exists(root + "/missing")) << "only the creating validator creates";
}

TEST(ValidationTest, FunctionCallbackRefusalPassesThrough)
{
    std::vector<std::string> seen;
    FunctionValidation const even(
        [&seen](std::string const& text) {
            seen.push_back(text);
            if (text.size() % 2 != 0)
                throw std::invalid_argument("odd length");
        },
        "Even length", "even");
    EXPECT_NO_THROW(even.validate("ab"));
    EXPECT_THROW(even.validate("abc", false), std::invalid_argument) << "not wrapped into a ValidationError";
    EXPECT_EQ(seen, (std::vector<std::string>{"ab", "abc"}));
    EXPECT_NO_THROW(FunctionValidation(nullptr).validate("anything"));
}

std::string packedValidations(std::vector<ValidationPtr> const& validations)
{
    StringStream stream;
    for (auto const& validation : validations)
        validation->describe().serialize(stream);
    return stream.getBuffer();
}

TEST(ValidationTest, MessagePackFormReadByPython)
{
    std::vector<ValidationPtr> const validations = {
        Validation::NotEmpty(),
        Validation::Bool(),
        std::make_shared<LengthValidation>(1, 10),
        std::make_shared<LengthValidation>(0, 0xFFFFFFFFFFFFFFFFULL),
        std::make_shared<ValidCharsValidation>("ab"),
        std::make_shared<FileValidation>(true, true, FORBIDDEN_PATH_CHARS),
        std::make_shared<StringEnumValidation>("b,a,,c", ','),
        NewStaticEnumValidation({"zeta", "alpha"}),
        std::make_shared<StringEnumBitmaskValidation>("x,y", ','),
        std::make_shared<FunctionValidation>(nullptr, "Custom", "custom"),
    };
    std::string const output = runPython("import json, msgpack, sys\n"
                                         "for obj in msgpack.Unpacker(open(sys.argv[1], 'rb'), raw=False):\n"
                                         "    print(json.dumps(obj, sort_keys=True))\n",
                                         packedValidations(validations));
    std::string const expected =
        R"({"description": "Value cannot be empty", "type": "not-empty"})"
        "\n"
        R"({"description": "The value must be one of the following acceptable boolean values: 0,1,yes,no,true,false,on,off", "type": "bool", "verifyTest": ["0", "1", "yes", "no", "true", "false", "on", "off"]})"
        "\n"
        R"({"description": "The value length must be between 1 and 10, inclusive", "type": "length", "verifyTest": {"lower": 1, "upper": 10}})"
        "\n"
        R"({"description": "The value length must be between 0 and 18446744073709551615, inclusive", "type": "length", "verifyTest": {"lower": 0, "upper": 18446744073709551615}})"
        "\n"
        R"({"description": "The value can only contain the characters: ab", "type": "chars", "verifyTest": {"chars": "ab"}})"
        "\n"
        R"({"description": "The file or directory must exist or be creatable on the system", "type": "file"})"
        "\n"
        R"({"description": "The value must be one of the following: b|a||c", "type": "enum-one", "verifyTest": ["b", "a", "", "c"]})"
        "\n"
        R"({"description": "The value must be one of the following: alpha|zeta", "type": "enum-one", "verifyTest": ["alpha", "zeta"]})"
        "\n"
        R"({"description": "The value must be one or more of the following: x|y", "type": "enum-any", "verifyTest": ["x", "y"]})"
        "\n"
        R"({"description": "Custom", "type": "custom"})"
        "\n";
    EXPECT_EQ(output, expected);
}

TEST(ValidationTest, XmlForm)
{
    LengthValidation const length(1, 10);
    std::string const lengthXml = "E(validator type=\"length\" description=\"The value length must be between 1 and 10, "
                                  "inclusive\")[E(string value=\"verifyTest\")[E(object)[E(string value=\"lower\")[E("
                                  "uint8 value=\"1\")]E(string value=\"upper\")[E(uint8 value=\"10\")]]]]";

    // No open element: the description becomes the document element.
    XmlDocument alone;
    length.describe(&alone);
    EXPECT_EQ(dumpXml(alone), lengthXml);

    // Below an open element that already holds an element "object": each description is the element just
    // appended, and what was there stays untouched.
    XmlDocument doc;
    doc.pushElement("validators");
    doc.papElement("object");
    length.describe(&doc);
    Validation::NotEmpty()->describe(&doc);
    EXPECT_EQ(doc.stackSize(), 1u);
    doc.pop();
    EXPECT_EQ(dumpXml(doc), "E(validators)[E(object)" + lengthXml +
                                "E(validator type=\"not-empty\" description=\"Value cannot be empty\")]");
}

} // namespace
} // namespace zt::test
