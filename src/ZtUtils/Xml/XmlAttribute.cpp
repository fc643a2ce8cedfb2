#include "ZtUtils/Xml/XmlAttribute.h"

#include "ZtCore/Assert.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <ostream>

namespace zt {

namespace {

void checkQuote(char quote)
{
    if ((XmlNode::NAME_CHARS[static_cast<unsigned char>(quote)] & 0x04) == 0) {
        ThrowException(XmlError("Invalid quote - must be \" or '"), __PRETTY_FUNCTION__, __LINE__);
    }
}

} // namespace

XmlAttribute::XmlAttribute(XmlDocument* doc, XmlStringRef name, char quote)
    : XmlNode(doc, ATTRIBUTE, name), _quote(quote)
{
}

XmlAttribute::~XmlAttribute() = default;

UniqueXmlPtr<XmlAttribute> XmlAttribute::create(XmlDocument* doc, XmlStringRef name, char quote)
{
    ZtAssert(doc != nullptr);
    validateName(name);
    checkQuote(quote);
    return construct<XmlAttribute>(doc, name, quote);
}

XmlAttribute* XmlAttribute::cast(XmlNodePtr const& node)
{
    ZtAssert(node != nullptr);
    if (node->getNodeType() != ATTRIBUTE) {
        ThrowException(XmlError("ERROR: Cannot cast because the node isn't an attribute"), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    return static_cast<XmlAttribute*>(node);
}

UniqueXmlNodePtr XmlAttribute::clone(XmlDocument* doc) const
{
    ZtAssert(doc != nullptr);
    auto copy = construct<XmlAttribute>(doc, textFor(doc, _name), _quote);
    copy->_value = textFor(doc, _value);
    return copy;
}

std::string XmlAttribute::getValue() const
{
    return std::string(_value.data(), _value.size());
}

void XmlAttribute::setValue(std::string const& text)
{
    _value = createXmlStringRef(text);
}

void XmlAttribute::setValue(char const* text)
{
    _value = XmlStringRef(text);
}

void XmlAttribute::setValue(XmlStringRef text)
{
    _value = text;
}

void XmlAttribute::setQuote(char quote)
{
    checkQuote(quote);
    _quote = quote;
}

void XmlAttribute::xml(std::ostream& out, short, bool) const
{
    out.write(_name.data(), std::streamsize(_name.size()));
    out << '=' << _quote << encodeEntityReferences(_value, _quote) << _quote;
}

void XmlAttribute::xml(std::string& out, short indent, bool outer) const
{
    appendXml(out, indent, outer);
}

XmlAttribute& XmlAttribute::operator=(std::string const& text)
{
    setValue(text);
    return *this;
}
XmlAttribute& XmlAttribute::operator=(char const* text)
{
    setValue(text);
    return *this;
}
XmlAttribute& XmlAttribute::operator=(short value)
{
    XmlNode::setValue(value);
    return *this;
}
XmlAttribute& XmlAttribute::operator=(unsigned short value)
{
    XmlNode::setValue(value);
    return *this;
}
XmlAttribute& XmlAttribute::operator=(int value)
{
    XmlNode::setValue(value);
    return *this;
}
XmlAttribute& XmlAttribute::operator=(unsigned int value)
{
    XmlNode::setValue(value);
    return *this;
}
XmlAttribute& XmlAttribute::operator=(long value)
{
    XmlNode::setValue(value);
    return *this;
}
XmlAttribute& XmlAttribute::operator=(unsigned long value)
{
    XmlNode::setValue(value);
    return *this;
}
XmlAttribute& XmlAttribute::operator=(double value)
{
    XmlNode::setValue(value, 6);
    return *this;
}
XmlAttribute& XmlAttribute::operator=(float value)
{
    XmlNode::setValue(value, 6);
    return *this;
}

} // namespace zt
