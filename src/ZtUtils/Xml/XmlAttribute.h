#pragma once

#include "ZtUtils/Xml/XmlNode.h"

namespace zt {

// A name and an unescaped value, with the quote character used when the attribute is written.
class XmlAttribute : public XmlNode {
public:
    // The name is checked and referenced; the quote must be '"' or '\''.
    static UniqueXmlPtr<XmlAttribute> create(XmlDocument* doc, XmlStringRef name, char quote);

    static XmlAttribute* cast(XmlNodePtr const& node);

    ~XmlAttribute() override;

    UniqueXmlNodePtr clone(XmlDocument* doc) const override;

    std::string getValue() const override;
    XmlStringRef const& getValueRef() const { return _value; }
    using XmlNode::setValue;
    void setValue(std::string const& text) override;
    void setValue(char const* text) override;
    void setValue(XmlStringRef text) override;

    char getQuote() const { return _quote; }
    void setQuote(char quote);

    void xml(std::ostream& out, short indent, bool outer) const override;
    void xml(std::string& out, short indent, bool outer) const override;

    XmlAttribute& operator=(std::string const& text);
    XmlAttribute& operator=(char const* text);
    XmlAttribute& operator=(short value);
    XmlAttribute& operator=(unsigned short value);
    XmlAttribute& operator=(int value);
    XmlAttribute& operator=(unsigned int value);
    XmlAttribute& operator=(long value);
    XmlAttribute& operator=(unsigned long value);
    XmlAttribute& operator=(double value);
    XmlAttribute& operator=(float value);

private:
    friend class XmlNode;
    XmlAttribute(XmlDocument* doc, XmlStringRef name, char quote);

    XmlStringRef _value;
    char _quote;
};

} // namespace zt
