#include "ZtUtils/Xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

using zt::XmlDocument;
using zt::XmlNode;

// The configuration example: declaration, root config with port 50002 and an empty users.
std::unique_ptr<XmlDocument> configExample()
{
    auto doc = XmlDocument::create();
    doc->pushProcessingInstruction("xml");
    doc->top().createAttribute("version").setValue("1.0");
    doc->top().createAttribute("encoding").setValue("UTF-8");
    doc->pop();
    doc->pushElement("config");
    doc->pushElement("port")->setValue(50002);
    doc->pop();
    doc->papElement("users");
    doc->pop();
    return doc;
}

std::string written(zt::XmlNode const& node, short indent, bool outer)
{
    std::string out;
    node.xml(out, indent, outer);
    return out;
}

TEST(XmlWriter, IndentedAndCompactExample)
{
    auto doc = configExample();
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n\t<port>50002</port>\n\t<users/>\n</config>\n",
              written(*doc, 0, true));
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><config><port>50002</port><users/></config>",
              written(*doc, -1, true));
    EXPECT_EQ("<port>50002</port><users/>", written(*doc->getDocumentElement(), -1, false));
    std::string twice;
    doc->xml(twice, 0, true);
    doc->xml(twice, 0, true);
    EXPECT_EQ(2 * written(*doc, 0, true).size(), twice.size());
}

struct WriteRow {
    char const* input;  // loaded, then its root written
    short indent;
    bool outer;
    char const* output;
};

class XmlWrite : public ::testing::TestWithParam<WriteRow> {};

TEST_P(XmlWrite, Element)
{
    auto const& row = GetParam();
    auto doc = XmlDocument::create();
    doc->load(std::string(row.input));
    EXPECT_EQ(row.output, written(*doc->getDocumentElement(), row.indent, row.outer));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlWrite,
    ::testing::Values(WriteRow{"<a/>", 0, true, "<a/>\n"},                                  // self-closing
                      WriteRow{"<a x=\"1\"></a>", -1, true, "<a x=\"1\"/>"},                 // no children
                      WriteRow{"<e>a&lt;b&gt;</e>", -1, true, "<e>a&lt;b></e>"},             // leaf text
                      WriteRow{"<e><![CDATA[x]]></e>", 0, true, "<e>\n\t<![CDATA[x]]>\n</e>\n"}, // CDATA not leaf
                      WriteRow{"<e>\n\t<a/></e>", 0, true, "<e>\n\t<a/>\n</e>\n"},            // white space dropped
                      WriteRow{"<e>\n\t<a/></e>", -1, true, "<e>\n\t<a/></e>"},               // compact keeps it
                      WriteRow{"<e><a><b/></a></e>", 2, true, "\t\t<e>\n\t\t\t<a>\n\t\t\t\t<b/>\n\t\t\t</a>\n\t\t</e>\n"},
                      WriteRow{"<e a='it&apos;s' b=\"x&quot;'\"/>", -1, true, "<e a='it&apos;s' b=\"x&quot;'\"/>"},
                      WriteRow{"<e>x<a/>y\n</e>", 0, true, "<e>\n\tx\n\t<a/>\n\ty\n</e>\n"},  // mixed content
                      WriteRow{"<e>t</e>", 0, false, "t\n"},                                   // inner of a leaf
                      WriteRow{"<e><!--c--><?p a='1'?></e>", 0, true, "<e>\n\t<!--c-->\n\t<?p a='1'?>\n</e>\n"},
                      WriteRow{"<e>a]]>b</e>", -1, true, "<e>a]]&gt;b</e>"}));                 // stays well-formed

TEST(XmlWriter, EmptyDocumentWritesNothing)
{
    EXPECT_EQ("", written(*XmlDocument::create(), 0, true));
}

TEST(XmlWriter, WriteLoadWriteIsByteIdentical)
{
    auto doc = configExample();
    doc->getDocumentElement()->createAttribute("name").setValue("a<&>\"'b");
    doc->pushElement("extra");
    doc->pushElement("deep")->setValue("x]]>y\x01z");
    std::string const first = written(*doc, 0, true);
    auto again = XmlDocument::create();
    again->load(std::string(first));
    EXPECT_EQ(first, written(*again, 0, true));
    auto compact = XmlDocument::create();
    compact->load(written(*again, -1, true));
    EXPECT_EQ(first, written(*compact, 0, true));
}

// Real tools read what we write, and what they write loads back to the same values.
class XmlToolRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists("/usr/bin/xmllint") || !std::filesystem::exists("/usr/bin/python3")) {
            GTEST_SKIP() << "xmllint or python3 missing";
        }
        char const* root = std::getenv("ZT_TEST_TMP");
        _dir = std::filesystem::path(root ? root : std::filesystem::temp_directory_path().string())
               / ("xml-tools-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(_dir);
    }
    void TearDown() override
    {
        if (!_dir.empty()) {
            std::filesystem::remove_all(_dir);
        }
    }

    static std::pair<int, std::string> run(std::string const& command)
    {
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        return {::pclose(pipe), output};
    }

    std::filesystem::path _dir;
};

TEST_F(XmlToolRoundTrip, XmllintAndElementTree)
{
    auto doc = configExample();
    auto* root = doc->getDocumentElement();
    root->createAttribute("title").setValue("Tom & \"Jerry\" <it's> \xC3\xA9");
    XmlNode* users = root->appendChild(zt::XmlElement::create(doc.get(), "users"));
    XmlNode* user = users->appendChild(zt::XmlElement::create(doc.get(), "user"));
    user->createAttribute("name").setValue("a'b");
    user->setValue("x]]>y & z < w");
    auto const path = _dir / "config.xml";
    std::ofstream(path) << written(*doc, 0, true);

    auto const lint = run("/usr/bin/xmllint --noout " + path.string() + " 2>&1");
    EXPECT_EQ(0, lint.first) << lint.second;

    auto const python = run("/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
                            "sys.stdout.write(r.get('title') + '|' + r.find('port').text + '|' + "
                            "r.findall('users')[1].find('user').get('name') + '|' + "
                            "r.findall('users')[1].find('user').text)\" " + path.string());
    EXPECT_EQ(0, python.first);
    EXPECT_EQ("Tom & \"Jerry\" <it's> \xC3\xA9|50002|a'b|x]]>y & z < w", python.second);

    auto const formatted = run("/usr/bin/xmllint --format " + path.string());
    ASSERT_EQ(0, formatted.first);
    auto back = XmlDocument::create();
    back->load(formatted.second);
    EXPECT_EQ(root->getAttributeValue("title", "", true),
              back->getDocumentElement()->getAttributeValue("title", "", true));
    EXPECT_EQ(50002, back->select("/config/port")->getUInt16());
    EXPECT_EQ("x]]>y & z < w", back->select("/config/users/user")->getValue());
    EXPECT_EQ(written(*doc, 0, true), written(*back, 0, true));
}

} // namespace
