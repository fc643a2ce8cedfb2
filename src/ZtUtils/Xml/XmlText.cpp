#include "ZtUtils/Xml/XmlText.h"

#include "ZtCore/Assert.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <cctype>
#include <ostream>

namespace zt {

namespace {

bool textWhiteSpaceOnly(XmlStringRef const& text)
{
    for (char const c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Going back from the end over white space, a line break comes before any other byte.
bool endsWithLineBreak(XmlStringRef const& text)
{
    for (size_t i = text.size(); i > 0; --i) {
        char const c = text[i - 1];
        if (c == '\n' || c == '\r') {
            return true;
        }
        if (!std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return false;
}

void writeMarked(std::ostream& out, XmlNode const& node, short indent, char const* open, char const* close)
{
    node.insertIndent(out, indent);
    XmlStringRef const text = node.getNodeNameRef();
    out << open;
    out.write(text.data(), std::streamsize(text.size()));
    out << close;
    if (indent >= 0) {
        out << std::endl;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

XmlText::XmlText(XmlDocument* doc, XmlStringRef text) : XmlNode(doc, TEXT, text) {}

XmlText::~XmlText() = default;

UniqueXmlPtr<XmlText> XmlText::create(XmlDocument* doc, XmlStringRef text)
{
    ZtAssert(doc != nullptr);
    return construct<XmlText>(doc, text);
}

UniqueXmlNodePtr XmlText::clone(XmlDocument* doc) const
{
    ZtAssert(doc != nullptr);
    return construct<XmlText>(doc, textFor(doc, _name));
}

std::string XmlText::getValue() const
{
    return getNodeName();
}

void XmlText::setValue(std::string const& text)
{
    _name = createXmlStringRef(text);
}

void XmlText::setValue(char const* text)
{
    _name = XmlStringRef(text);
}

void XmlText::setValue(XmlStringRef text)
{
    _name = text;
}

void XmlText::xml(std::ostream& out, short indent, bool outer) const
{
    if (!outer) {
        return;
    }
    if (indent < 0) {
        out << encodeEntityReferences(_name, 0);
        return;
    }
    if (textWhiteSpaceOnly(_name)) {
        return;
    }
    insertIndent(out, indent);
    out << encodeEntityReferences(_name, 0);
    if (!endsWithLineBreak(_name)) {
        out << std::endl;
    }
}

void XmlText::xml(std::string& out, short indent, bool outer) const
{
    appendXml(out, indent, outer);
}

// ---------------------------------------------------------------------------------------------------------------

XmlComment::XmlComment(XmlDocument* doc, XmlStringRef text) : XmlNode(doc, COMMENT, text) {}

XmlComment::~XmlComment() = default;

UniqueXmlPtr<XmlComment> XmlComment::create(XmlDocument* doc, XmlStringRef text)
{
    ZtAssert(doc != nullptr);
    return construct<XmlComment>(doc, text);
}

XmlComment* XmlComment::cast(XmlNodePtr const& node)
{
    ZtAssert(node != nullptr);
    if (node->getNodeType() != COMMENT) {
        ThrowException(XmlError("ERROR: Cannot cast because the node isn't a comment"), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    return static_cast<XmlComment*>(node);
}

UniqueXmlNodePtr XmlComment::clone(XmlDocument* doc) const
{
    ZtAssert(doc != nullptr);
    return construct<XmlComment>(doc, textFor(doc, _name));
}

std::string XmlComment::getValue() const
{
    return getNodeName();
}

void XmlComment::setValue(std::string const& text)
{
    _name = createXmlStringRef(text);
}

void XmlComment::setValue(char const* text)
{
    _name = XmlStringRef(text);
}

void XmlComment::setValue(XmlStringRef text)
{
    _name = text;
}

void XmlComment::xml(std::ostream& out, short indent, bool outer) const
{
    if (outer) {
        writeMarked(out, *this, indent, "<!--", "-->");
    }
}

void XmlComment::xml(std::string& out, short indent, bool outer) const
{
    appendXml(out, indent, outer);
}

// ---------------------------------------------------------------------------------------------------------------

XmlCDATA::XmlCDATA(XmlDocument* doc, XmlStringRef text) : XmlNode(doc, CDATA, text) {}

XmlCDATA::~XmlCDATA() = default;

void XmlCDATA::checkText(XmlStringRef const& text)
{
    if (text.find("]]>") != XmlStringRef::npos) {
        ThrowException(XmlParseError("CDATA sections cannot contain the character sequence ]]>"),
                       __PRETTY_FUNCTION__, __LINE__);
    }
}

UniqueXmlPtr<XmlCDATA> XmlCDATA::create(XmlDocument* doc, XmlStringRef text)
{
    ZtAssert(doc != nullptr);
    checkText(text);
    return construct<XmlCDATA>(doc, text);
}

XmlCDATA* XmlCDATA::cast(XmlNodePtr const& node)
{
    ZtAssert(node != nullptr);
    if (node->getNodeType() != CDATA) {
        ThrowException(XmlError("ERROR: Cannot cast because the node isn't a CDATA section"), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    return static_cast<XmlCDATA*>(node);
}

UniqueXmlNodePtr XmlCDATA::clone(XmlDocument* doc) const
{
    ZtAssert(doc != nullptr);
    return construct<XmlCDATA>(doc, textFor(doc, _name));
}

std::string XmlCDATA::getValue() const
{
    return getNodeName();
}

void XmlCDATA::setValue(std::string const& text)
{
    checkText(text);
    _name = createXmlStringRef(text);
}

void XmlCDATA::setValue(char const* text)
{
    setValue(XmlStringRef(text));
}

void XmlCDATA::setValue(XmlStringRef text)
{
    checkText(text);
    _name = text;
}

void XmlCDATA::xml(std::ostream& out, short indent, bool outer) const
{
    if (outer) {
        writeMarked(out, *this, indent, "<![CDATA[", "]]>");
    }
}

void XmlCDATA::xml(std::string& out, short indent, bool outer) const
{
    appendXml(out, indent, outer);
}

} // namespace zt
