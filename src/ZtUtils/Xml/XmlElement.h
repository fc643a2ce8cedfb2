#pragma once

// Elements (children and attributes) and processing instructions (pseudo-attributes only).

#include "ZtUtils/Xml/XmlNode.h"

namespace zt {

class XmlElement : public XmlNode {
public:
    // The name is checked and referenced, not copied.
    static UniqueXmlPtr<XmlElement> create(XmlDocument* doc, XmlStringRef name);
    static UniqueXmlPtr<XmlElement> create(XmlDocument* doc, char const* name);
    static UniqueXmlPtr<XmlElement> create(std::unique_ptr<XmlDocument>& doc, char const* name);

    // The node as an element; another kind throws.
    static XmlElement* cast(XmlNodePtr const& node);

    ~XmlElement() override;

    UniqueXmlNodePtr clone(XmlDocument* doc) const override;

    XmlNode* appendChild(UniqueXmlNodePtr node) override;
    XmlNode* insertBefore(size_type pos, UniqueXmlNodePtr node) override;
    XmlNode* insertBefore(UniqueXmlNodePtr node, XmlNodePtr before) override;
    void removeChild(XmlNodePtr child) override;
    void removeChild(size_type pos) override;
    void removeAllChildNodes() override;
    size_type getChildNodePos(XmlNodePtr child) const override;
    XmlNodeList getChildNodes() const override;
    size_type getChildCount() const override;
    XmlNode* getChildNode(size_type pos) const override;
    XmlNode* getFirstChild() const override;

    XmlNodeList getNodesByType(NodeType type, size_type levels) override;
    XmlElement* getElementByTagName(XmlStringRef const& name, size_type levels) const override;
    XmlNodeList getElementsByTagName(XmlStringRef const& name, size_type levels) const override;
    size_t removeElementsByTagName(XmlStringRef name) override;
    size_t removeNodesByType(NodeType type) override;

    using XmlNode::createAttribute;
    XmlAttribute& createAttribute(XmlStringRef const& name) override;
    XmlAttribute* getAttribute(XmlStringRef const& name) const override;
    std::string getAttributeValue(XmlStringRef const& name, std::string const& defaultValue,
                                  bool required) const override;
    bool hasAttribute(XmlStringRef const& name) const override;
    void removeAttribute(XmlStringRef const& name) override;
    void removeAllAttributeNodes() override;
    size_type getAttributeCount() const override;
    XmlAttributeList getAttributeNodes() const override;

    // All text below the element, in document order.
    std::string getValue() const override;
    // Replaces every child with one text node.
    using XmlNode::setValue;
    void setValue(std::string const& text) override;
    void setValue(char const* text) override;
    void setValue(XmlStringRef text) override;

    void xml(std::ostream& out, short indent, bool outer) const override;
    void xml(std::string& out, short indent, bool outer) const override;

    // Checks the name and references it.
    void setNodeName(XmlStringRef name);

    XmlElement& operator=(std::string const& text);
    XmlElement& operator=(char const* text);

    detail::XmlNodes const& children() const { return _children; }
    detail::XmlNodes const& attributes() const { return _attributes; }

private:
    friend class XmlNode;
    XmlElement(XmlDocument* doc, XmlStringRef name);

    detail::XmlNodes _children;
    detail::XmlNodes _attributes;
};

class XmlProcessingInstruction : public XmlNode {
public:
    // The target name is checked and referenced.
    static UniqueXmlPtr<XmlProcessingInstruction> create(XmlDocument* doc, XmlStringRef name);
    static UniqueXmlPtr<XmlProcessingInstruction> create(std::unique_ptr<XmlDocument>& doc, char const* name);

    static XmlProcessingInstruction* cast(XmlNodePtr const& node);

    ~XmlProcessingInstruction() override;

    UniqueXmlNodePtr clone(XmlDocument* doc) const override;

    using XmlNode::createAttribute;
    XmlAttribute& createAttribute(XmlStringRef const& name) override;
    XmlAttribute* getAttribute(XmlStringRef const& name) const override;
    std::string getAttributeValue(XmlStringRef const& name, std::string const& defaultValue,
                                  bool required) const override;
    bool hasAttribute(XmlStringRef const& name) const override;
    void removeAttribute(XmlStringRef const& name) override;
    void removeAllAttributeNodes() override;
    size_type getAttributeCount() const override;
    XmlAttributeList getAttributeNodes() const override;

    void xml(std::ostream& out, short indent, bool outer) const override;
    void xml(std::string& out, short indent, bool outer) const override;

    detail::XmlNodes const& attributes() const { return _attributes; }

private:
    friend class XmlNode;
    XmlProcessingInstruction(XmlDocument* doc, XmlStringRef name);

    detail::XmlNodes _attributes;
};

} // namespace zt
