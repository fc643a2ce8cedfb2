#pragma once

// Character data nodes: text, comments and CDATA sections keep their content as their name.

#include "ZtUtils/Xml/XmlNode.h"

namespace zt {

class XmlText : public XmlNode {
public:
    static UniqueXmlPtr<XmlText> create(XmlDocument* doc, XmlStringRef text);

    ~XmlText() override;

    UniqueXmlNodePtr clone(XmlDocument* doc) const override;

    std::string getValue() const override;
    using XmlNode::setValue;
    void setValue(std::string const& text) override;
    void setValue(char const* text) override;
    void setValue(XmlStringRef text) override;

    void xml(std::ostream& out, short indent, bool outer) const override;
    void xml(std::string& out, short indent, bool outer) const override;

private:
    friend class XmlNode;
    XmlText(XmlDocument* doc, XmlStringRef text);
};

class XmlComment : public XmlNode {
public:
    // Not checked: a text holding "--" is accepted.
    static UniqueXmlPtr<XmlComment> create(XmlDocument* doc, XmlStringRef text);

    static XmlComment* cast(XmlNodePtr const& node);

    ~XmlComment() override;

    UniqueXmlNodePtr clone(XmlDocument* doc) const override;

    std::string getValue() const override;
    using XmlNode::setValue;
    void setValue(std::string const& text) override;
    void setValue(char const* text) override;
    void setValue(XmlStringRef text) override;

    void xml(std::ostream& out, short indent, bool outer) const override;
    void xml(std::string& out, short indent, bool outer) const override;

private:
    friend class XmlNode;
    XmlComment(XmlDocument* doc, XmlStringRef text);
};

class XmlCDATA : public XmlNode {
public:
    // A text containing "]]>" is refused with XmlParseError.
    static UniqueXmlPtr<XmlCDATA> create(XmlDocument* doc, XmlStringRef text);

    static XmlCDATA* cast(XmlNodePtr const& node);

    ~XmlCDATA() override;

    UniqueXmlNodePtr clone(XmlDocument* doc) const override;

    std::string getValue() const override;
    using XmlNode::setValue;
    void setValue(std::string const& text) override;
    void setValue(char const* text) override;
    void setValue(XmlStringRef text) override;

    void xml(std::ostream& out, short indent, bool outer) const override;
    void xml(std::string& out, short indent, bool outer) const override;

private:
    friend class XmlNode;
    XmlCDATA(XmlDocument* doc, XmlStringRef text);

    static void checkText(XmlStringRef const& text);
};

} // namespace zt
