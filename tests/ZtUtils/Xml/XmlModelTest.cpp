#include "ZtUtils/Xml/XmlDocument.h"

#include "support/XmlDump.h"

#include <gtest/gtest.h>

namespace {

using zt::XmlDocument;
using zt::XmlElement;
using zt::XmlNode;
using zt::test::dumpXml;

std::unique_ptr<XmlDocument> loaded(char const* text)
{
    auto doc = XmlDocument::create();
    doc->load(std::string(text));
    return doc;
}

template <typename F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (zt::Exception const& e) {
        return e.message();
    }
    return "no error";
}

TEST(XmlModel, NewDocument)
{
    auto doc = XmlDocument::create();
    EXPECT_EQ(0u, doc->getChildCount());
    EXPECT_EQ(nullptr, doc->getDocumentElement());
    EXPECT_EQ("", doc->getValue());
    EXPECT_EQ("#document", doc->getNodeName());
    EXPECT_EQ(doc.get(), doc->getDocument());
}

TEST(XmlModel, ChildListPositionsInsertAndRemove)
{
    auto doc = XmlDocument::create();
    XmlElement* e = doc->pushElement("e");
    EXPECT_EQ(nullptr, e->getChildNode(e->getChildCount()));
    e->insertBefore(0, XmlElement::create(doc.get(), "n")); // empty list: the only child
    EXPECT_EQ("E(e)[E(n)]", dumpXml(*doc));
    e->appendChild(XmlElement::create(doc.get(), "m"));
    e->insertBefore(5, XmlElement::create(doc.get(), "late")); // beyond the end: appended, and last
    e->appendChild(XmlElement::create(doc.get(), "after"));
    EXPECT_EQ("E(e)[E(n)E(m)E(late)E(after)]", dumpXml(*doc));
    XmlNode* const m = e->getChildNode(1);
    e->insertBefore(XmlElement::create(doc.get(), "before"), m);
    EXPECT_EQ(2u, e->getChildNodePos(m));

    auto other = XmlDocument::create();
    auto stranger = XmlElement::create(other.get(), "s");
    EXPECT_EQ(XmlNode::npos, e->getChildNodePos(stranger.get()));
    EXPECT_EQ("ERROR: Child node not found for removal", errorOf([&] { e->removeChild(stranger.get()); }));

    e->removeChild(e->getChildNode(4)); // the last: the one before becomes last
    e->appendChild(XmlElement::create(doc.get(), "tail"));
    EXPECT_EQ("E(e)[E(n)E(before)E(m)E(late)E(tail)]", dumpXml(*doc));
    e->removeChild(zt::XmlNode::size_type(0));
    e->removeAllChildNodes();
    EXPECT_EQ(0u, e->getChildCount());
    EXPECT_EQ(nullptr, e->getFirstChild());
    e->appendChild(XmlElement::create(doc.get(), "only"));
    e->removeChild(e->getFirstChild());
    e->appendChild(XmlElement::create(doc.get(), "again"));
    EXPECT_EQ("E(e)[E(again)]", dumpXml(*doc));
}

TEST(XmlModel, ValuesAndTypedGetters)
{
    auto doc = loaded("<a>1<b>2</b><![CDATA[3]]>4</a>");
    XmlElement* a = doc->getDocumentElement();
    EXPECT_EQ("124", a->getValue());

    auto tree = loaded("<r><x/><y/><z/></r>");
    tree->getDocumentElement()->setValue("x");
    EXPECT_EQ("E(r)[T\"x\"]", dumpXml(*tree));

    XmlElement* v = doc->pushElement("v");
    v->setValue(3.14159, 2);
    EXPECT_EQ("3.14", v->getValue());
    v->setValue(2.0, 0);
    EXPECT_EQ("2", v->getValue());
    v->setValue(-5);
    EXPECT_EQ("-5", v->getValue());
    v->setValue("65535");
    EXPECT_EQ(65535, v->getUInt16());

    // Refused texts, each with the node's name and value in the message.
    struct {
        char const* value;
        char const* type;
    } const refused[] = {{"65536", "uint16"}, {" 5", "uint16"}, {"", "uint16"},
                         {"-1", "uint16"},    {"+1", "uint32"}, {"-1", "uint64"},
                         {"1.5", "int32"},    {"x", "float64"}};
    for (auto const& row : refused) {
        v->setValue(std::string(row.value));
        std::string const type = row.type;
        try {
            if (type == "uint16") {
                v->getUInt16();
            } else if (type == "uint32") {
                v->getUInt32();
            } else if (type == "uint64") {
                v->getUInt64();
            } else if (type == "int32") {
                v->getInt32();
            } else {
                v->getFloat64();
            }
            ADD_FAILURE() << row.value << " accepted as " << type;
        } catch (zt::ArgumentError const& e) {
            EXPECT_EQ(std::string("Error converting node 'v' with value '") + row.value + "' to " + type, e.message());
            EXPECT_EQ("XmlNode", e.module());
            EXPECT_EQ(0, e.code());
        }
    }
    v->setValue("-7");
    EXPECT_EQ(-7, v->getInt64());
}

TEST(XmlModel, Attributes)
{
    auto doc = loaded("<r port=\"\" id='7'/>");
    XmlElement* r = doc->getDocumentElement();
    EXPECT_EQ("50002", r->getAttributeValue("port", "50002", true)); // empty: the default, no error
    EXPECT_EQ("7", r->getAttributeValue("id", "0", true));
    EXPECT_EQ("XmlElement r does not have required attribute x", errorOf([&] { r->getAttributeValue("x", "", true); }));
    EXPECT_EQ("ERROR: Element node r does not have an Attribute node named x.", errorOf([&] { r->getAttribute("x"); }));
    EXPECT_EQ("No attribute named 'x' found in element 'r'", errorOf([&] { r->removeAttribute("x"); }));
    EXPECT_EQ("Invalid quote - must be \" or '", errorOf([&] { r->getAttribute("id")->setQuote('`'); }));
    r->createAttribute(std::string("copied")) = 12;
    EXPECT_EQ("12", r->getAttribute("copied")->getValue());
    r->removeAttribute("port");
    EXPECT_EQ(2u, r->getAttributeCount());

    doc->pushProcessingInstruction("pi");
    EXPECT_EQ("ERROR: PI node pi does not have an Attribute node named v.", errorOf([&] { doc->top().getAttribute("v"); }));
    EXPECT_EQ("ERROR: No attribute exists with the name 'v'", errorOf([&] { doc->top().removeAttribute("v"); }));
    EXPECT_EQ("ERROR: Node type does not support attributes.", errorOf([&] { doc->getAttribute("v"); }));
}

TEST(XmlModel, UnsupportedOperationsAndCasts)
{
    auto doc = loaded("<r>t<!--c--></r>");
    XmlNode* text = doc->getDocumentElement()->getFirstChild();
    XmlNode* comment = text->getNextSibling();
    EXPECT_EQ("ERROR: This node does not support child nodes",
              errorOf([&] { text->appendChild(XmlElement::create(doc.get(), "x")); }));
    EXPECT_EQ("ERROR: Node type does not support child nodes.", errorOf([&] { text->getChildNode(0); }));
    EXPECT_EQ("ERROR: This node does not support child elements", errorOf([&] { text->getElementsByTagName("a", 1); }));
    EXPECT_EQ("ERROR: Cannot cast because the node isn't an element", errorOf([&] { XmlElement::cast(text); }));
    EXPECT_EQ("ERROR: Cannot cast because the node isn't a CDATA section", errorOf([&] { zt::XmlCDATA::cast(comment); }));
    EXPECT_EQ(comment, zt::XmlComment::cast(comment));
    EXPECT_EQ("CDATA sections cannot contain the character sequence ]]>",
              errorOf([&] { zt::XmlCDATA::create(doc.get(), "a]]>b"); }));
    EXPECT_EQ("ERROR: getValue() not implemented for this node type",
              errorOf([&] { zt::XmlProcessingInstruction::create(doc.get(), "p")->getValue(); }));
}

TEST(XmlModel, SearchesAndRemovalByNameOrType)
{
    auto doc = loaded("<r><a><a/></a><b><a/></b></r>");
    XmlElement* r = doc->getDocumentElement();
    EXPECT_EQ(3u, r->getElementsByTagName("a", XmlNode::MAX_DEPTH).size());
    EXPECT_EQ(1u, r->getElementsByTagName("a", 1).size());
    EXPECT_EQ(0u, r->getElementsByTagName("a", 0).size());
    EXPECT_EQ(r->getFirstChild(), r->getElementByTagName("a", XmlNode::MAX_DEPTH)); // depth first, outer first
    EXPECT_EQ(nullptr, r->getElementByTagName("a", 0));
    EXPECT_EQ(nullptr, r->getElementByTagName("zz", XmlNode::MAX_DEPTH));
    auto const all = r->getNodesByType(XmlNode::ELEMENT, XmlNode::MAX_DEPTH);
    std::string names;
    for (XmlNode* n : all) {
        names += n->getNodeName();
    }
    EXPECT_EQ("raaba", names);
    EXPECT_EQ(2u, r->removeElementsByTagName("a"));
    EXPECT_EQ("E(r)[E(b)]", dumpXml(*doc));

    auto commented = loaded("<r><!--1--><x><!--2--><y><!--3--></y></x></r>");
    EXPECT_EQ(3u, commented->removeNodesByType(XmlNode::COMMENT));
    EXPECT_EQ("E(r)[E(x)[E(y)]]", dumpXml(*commented));
}

TEST(XmlModel, Select)
{
    auto doc = loaded("<config><item id='1'><name>one</name></item><item id='2'><name>two</name></item></config>");
    XmlNode* second = doc->select("/config/item[@id=2]/name");
    ASSERT_NE(nullptr, second);
    EXPECT_EQ("two", second->getValue());
    EXPECT_EQ(nullptr, doc->select("/config/item[@id=3]"));
    XmlNode* id = doc->select("/config/item/@id");
    ASSERT_NE(nullptr, id);
    EXPECT_EQ("1", id->getValue());
    EXPECT_EQ("2", doc->select("/config/item[@id='2']/@id")->getValue());
    EXPECT_EQ("2", doc->select("/config/item/name[.=two]/../@id")->getValue());
    EXPECT_EQ(nullptr, doc->select(""));
    EXPECT_EQ(nullptr, doc->select("config/"));
    EXPECT_EQ(nullptr, doc->select("/"));
    EXPECT_EQ(nullptr, doc->select("config//item"));
    EXPECT_EQ(doc->getDocumentElement(), second->select("../.."));
    EXPECT_EQ(second->getParent(), second->select(".."));
}

TEST(XmlModel, CloneIntoAnotherDocumentOutlivesTheSource)
{
    auto target = XmlDocument::create();
    {
        auto source = loaded("<r a='v'><x>text</x><!--c--></r>");
        target->appendChild(source->getDocumentElement()->clone(target.get()));
        auto copy = source->clone();
        EXPECT_EQ(dumpXml(*source), dumpXml(*copy));
    }
    EXPECT_EQ("E(r a='v')[E(x)[T\"text\"]C\"c\"]", dumpXml(*target));
    XmlDocument copied(*target);
    target.reset();
    EXPECT_EQ("E(r a='v')[E(x)[T\"text\"]C\"c\"]", dumpXml(copied));
}

TEST(XmlModel, BuildStack)
{
    auto doc = XmlDocument::create();
    EXPECT_EQ("ERROR: top() called on empty stack.", errorOf([&] { doc->top(); }));
    EXPECT_EQ("ERROR: pop() - XmlDocument stack is empty.", errorOf([&] { doc->pop(); }));
    EXPECT_EQ("ERROR: pop(XmlStringRef) - XmlDocument stack is empty.", errorOf([&] { doc->pop("x"); }));
    doc->pushElement("r");
    doc->pushElement(std::string("a"));
    doc->pushElement("b");
    doc->pushElement("c");
    EXPECT_EQ("b", doc->pop("b").getNodeName());
    EXPECT_EQ(2u, doc->stackSize());
    EXPECT_EQ("ERROR: pop(XmlStringRef) - matching node name not found", errorOf([&] { doc->pop("x"); }));
    EXPECT_EQ(0u, doc->stackSize());

    doc->pushElement("s");
    doc->pushComment("c");
    EXPECT_EQ("ERROR: This node does not support child nodes", errorOf([&] { doc->pushElement("e"); }));
    doc->pop();
    doc->pushElement("e");
    doc->papText("t");
    EXPECT_EQ(2u, doc->popAll());
    EXPECT_EQ("E(r)[E(a)[E(b)[E(c)]]]E(s)[C\"c\"E(e)[T\"t\"]]", dumpXml(*doc));
    EXPECT_EQ("Invalid node name \"1\".  Names cannot begin with the character 1",
              errorOf([&] { doc->pushElement("1"); }));
}

} // namespace
