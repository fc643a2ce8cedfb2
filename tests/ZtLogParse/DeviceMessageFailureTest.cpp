// Content errors of single headers and messages, read through the device file reader: each is
// recorded in the file's failure list with its exact error text, and the later elements still load.

#include "ZtLogParse/Lookup.h"
#include "ZtLogParse/LumivaneFile.h"
#include "ZtLogParse/VariableDefinition.h"

#include "support/ContentDump.h"

#include "ZtUtils/Xml/XmlDocument.h"

#include <gtest/gtest.h>

namespace zt::lumivane {
namespace {

class DeviceMessageFailures : public testing::Test {
protected:
    void load(std::string const& body, std::string const& encoding = "UTF-8")
    {
        auto document = XmlDocument::create();
        document->load("<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<DEVICEMESSAGES name=\"sshd\">"
                       "<VERSION xml=\"1\" checksum=\"\" revision=\"0\" features=\"2.0\"/>" + body +
                       "</DEVICEMESSAGES>");
        _file = std::make_unique<LumivaneFile>("sshd", "Unix", "SSH server", &_variables, "/nonexistent", false);
        _file->fromXml(*document, _lookup, "sshd.xml");
    }

    static std::string message(std::string const& id, std::string const& content, std::string const& more = "")
    {
        return "<MESSAGE id1=\"" + id + "\" id2=\"" + id + "\" eventcategory=\"1401000000\" content=\"" + content +
               "\" " + more + "/>";
    }

    std::vector<std::string> loadedIds() const
    {
        std::vector<std::string> ids;
        for (auto const* definition : _file->messages())
            ids.push_back(definition->id());
        return ids;
    }

    LumivaneVariables _variables;
    LookupPtr _lookup = std::make_shared<LumivaneLookup>();
    std::unique_ptr<LumivaneFile> _file;
};

TEST_F(DeviceMessageFailures, eachFailureIsRecordedAndLaterMessagesLoad)
{
    struct Row {
        std::string element;
        std::string error; // the error's own line in the failure text
    } const rows[] = {
        {message("grammar", "Accepted &lt;user from"), "Expected <eoi>"},
        {message("forced", "&lt;@x:*PARMVAL(a"), "Expected \")\""},
        {message("functor", "&lt;a&gt; &lt;@x:*NOPE(a)&gt;"), "Unsupported function: NOPE"},
        {message("missing", "&lt;@x:*PARMVAL(nope)&gt;"), "missing argument in content: nope for function call PARMVAL"},
        {message("msgid", "&lt;user&gt;", "messageid=\"STRCAT(user\""), "Expected \")\""},
        {message("both", "&lt;messageid&gt;", "messageid=\"STRCAT('x')\""),
         "Header defines both messageid variable and attribute."},
        {message("utf8", "caf\xC3"), "Invalid UTF-8 sequence encountered while trying to encode UTF-32 character"},
    };
    std::string body;
    for (Row const& row : rows)
        body += row.element + message("ok-" + std::to_string(&row - rows), "Accepted &lt;user&gt;");
    load(body);

    ASSERT_EQ(_file->failedMessages().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        std::string const& text = _file->failedMessages()[i].text;
        EXPECT_NE(text.find(rows[i].error), std::string::npos) << text;
    }
    EXPECT_EQ(loadedIds(), (std::vector<std::string>{"ok-0", "ok-1", "ok-2", "ok-3", "ok-4", "ok-5", "ok-6"}));
}

TEST_F(DeviceMessageFailures, latinDeviceReadsItsBytesAsCharacters)
{
    load(message("latin", "d\xE9" "connexion de &lt;user&gt;"), "ISO-8859-1");
    EXPECT_TRUE(_file->failedMessages().empty());
    ASSERT_EQ(_file->messages().size(), 1u);
    EXPECT_EQ(test::dump(_file->messages()[0]->content()), "L(d\xE9""connexion de) V(user)");
}

// Messages with the same content share compiled content only when nothing else that shapes the
// definition differs; one that differs only in its message id keeps its own.
TEST_F(DeviceMessageFailures, sharedContentOnlyForIdenticalDefinitions)
{
    load(message("a", "Accepted &lt;user&gt;", "messageid=\"STRCAT('A')\"") +
         message("b", "Accepted &lt;user&gt;", "messageid=\"STRCAT('B')\"") +
         message("c", "Accepted &lt;user&gt;", "messageid=\"STRCAT('A')\"") +
         message("d", "Accepted &lt;user&gt;", "messageid=\"STRCAT('A')\" tagval=\"true\""));
    ASSERT_EQ(loadedIds(), (std::vector<std::string>{"a", "b", "c", "d"}));
    auto const& m = _file->messages();
    EXPECT_NE(m[0]->messageIDFunctionSmart(), m[1]->messageIDFunctionSmart());
    EXPECT_EQ(m[0]->contentSmart(), m[2]->contentSmart());
    EXPECT_EQ(m[0]->messageIDFunctionSmart(), m[2]->messageIDFunctionSmart());
    EXPECT_NE(m[0]->contentSmart(), m[3]->contentSmart());
    EXPECT_EQ(m[3]->getParseType(), MessageDefinition::NAMEVALUE);
}

} // namespace
} // namespace zt::lumivane
