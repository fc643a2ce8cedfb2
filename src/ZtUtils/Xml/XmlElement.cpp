#include "ZtUtils/Xml/XmlElement.h"

#include "ZtCore/Assert.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <ostream>

namespace zt {

XmlElement::XmlElement(XmlDocument* doc, XmlStringRef name) : XmlNode(doc, ELEMENT, name) {}

XmlElement::~XmlElement() = default;

UniqueXmlPtr<XmlElement> XmlElement::create(XmlDocument* doc, XmlStringRef name)
{
    ZtAssert(doc != nullptr);
    validateName(name);
    return construct<XmlElement>(doc, name);
}

UniqueXmlPtr<XmlElement> XmlElement::create(XmlDocument* doc, char const* name)
{
    return create(doc, XmlStringRef(name));
}

UniqueXmlPtr<XmlElement> XmlElement::create(std::unique_ptr<XmlDocument>& doc, char const* name)
{
    return create(doc.get(), XmlStringRef(name));
}

XmlElement* XmlElement::cast(XmlNodePtr const& node)
{
    ZtAssert(node != nullptr);
    if (node->getNodeType() != ELEMENT) {
        ThrowException(XmlError("ERROR: Cannot cast because the node isn't an element"), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    return static_cast<XmlElement*>(node);
}

UniqueXmlNodePtr XmlElement::clone(XmlDocument* doc) const
{
    ZtAssert(doc != nullptr);
    auto copy = construct<XmlElement>(doc, textFor(doc, _name));
    copy->_children.makeClone(doc, copy.get(), _children);
    copy->_attributes.makeClone(doc, copy.get(), _attributes);
    return copy;
}

XmlNode* XmlElement::appendChild(UniqueXmlNodePtr node)
{
    return _children.append(this, std::move(node));
}

XmlNode* XmlElement::insertBefore(size_type pos, UniqueXmlNodePtr node)
{
    return _children.insert(this, pos, std::move(node));
}

XmlNode* XmlElement::insertBefore(UniqueXmlNodePtr node, XmlNodePtr before)
{
    return _children.insert(this, before == nullptr ? npos : _children.position(before), std::move(node));
}

void XmlElement::removeChild(XmlNodePtr child)
{
    if (child != nullptr) {
        _children.remove(child);
    }
}

void XmlElement::removeChild(size_type pos)
{
    _children.removeAt(pos);
}

void XmlElement::removeAllChildNodes()
{
    _children.removeAll();
}

XmlNode::size_type XmlElement::getChildNodePos(XmlNodePtr child) const
{
    return _children.position(child);
}

XmlNodeList XmlElement::getChildNodes() const
{
    return _children.getNodes();
}

XmlNode::size_type XmlElement::getChildCount() const
{
    return _children.size();
}

XmlNode* XmlElement::getChildNode(size_type pos) const
{
    return _children.at(pos);
}

XmlNode* XmlElement::getFirstChild() const
{
    return _children.first();
}

XmlNodeList XmlElement::getNodesByType(NodeType type, size_type levels)
{
    return detail::XmlNodes::nodesByType(this, type, levels);
}

XmlElement* XmlElement::getElementByTagName(XmlStringRef const& name, size_type levels) const
{
    return detail::XmlNodes::firstElementByName(this, name, levels);
}

XmlNodeList XmlElement::getElementsByTagName(XmlStringRef const& name, size_type levels) const
{
    return detail::XmlNodes::elementsByName(this, name, levels);
}

size_t XmlElement::removeElementsByTagName(XmlStringRef name)
{
    return _children.removeElementsByName(name);
}

size_t XmlElement::removeNodesByType(NodeType type)
{
    return _children.removeByType(type);
}

XmlAttribute& XmlElement::createAttribute(XmlStringRef const& name)
{
    ZtAssert(!hasAttribute(name));
    return *static_cast<XmlAttribute*>(_attributes.append(this, XmlAttribute::create(_doc, name, '"')));
}

XmlAttribute* XmlElement::getAttribute(XmlStringRef const& name) const
{
    XmlNode* const attribute = _attributes.getNode(name);
    if (attribute == nullptr) {
        ThrowException(XmlError("ERROR: Element node " + xmlToString(_name) + " does not have an Attribute node named "
                                + xmlToString(name) + "."),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    return static_cast<XmlAttribute*>(attribute);
}

std::string XmlElement::getAttributeValue(XmlStringRef const& name, std::string const& defaultValue,
                                          bool required) const
{
    auto const* const attribute = static_cast<XmlAttribute*>(_attributes.getNode(name));
    if (attribute == nullptr) {
        if (required) {
            ThrowException(
                XmlError(fi18n("XmlElement %1% does not have required attribute %2%", xmlToString(_name), xmlToString(name))),
                __PRETTY_FUNCTION__, __LINE__);
        }
        return defaultValue;
    }
    return attribute->getValueRef().empty() ? defaultValue : attribute->getValue();
}

bool XmlElement::hasAttribute(XmlStringRef const& name) const
{
    return _attributes.getNode(name) != nullptr;
}

void XmlElement::removeAttribute(XmlStringRef const& name)
{
    XmlNode* const attribute = _attributes.getNode(name);
    if (attribute == nullptr) {
        ThrowException(XmlError(fi18n("No attribute named '%1%' found in element '%2%'", xmlToString(name),
                                      xmlToString(_name))),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    _attributes.remove(attribute);
}

void XmlElement::removeAllAttributeNodes()
{
    _attributes.removeAll();
}

XmlNode::size_type XmlElement::getAttributeCount() const
{
    return _attributes.size();
}

XmlAttributeList XmlElement::getAttributeNodes() const
{
    XmlAttributeList list;
    list.reserve(_attributes.size());
    for (auto& attribute : _attributes) {
        list.push_back(static_cast<XmlAttribute*>(&attribute));
    }
    return list;
}

std::string XmlElement::getValue() const
{
    std::string value;
    for (auto const& child : _children) {
        if (child.getNodeType() == TEXT || child.getNodeType() == ELEMENT) {
            value += child.getValue();
        }
    }
    return value;
}

void XmlElement::setValue(std::string const& text)
{
    setValue(createXmlStringRef(text));
}

void XmlElement::setValue(char const* text)
{
    setValue(XmlStringRef(text));
}

void XmlElement::setValue(XmlStringRef text)
{
    _children.removeAll();
    _children.append(this, XmlText::create(_doc, text));
}

XmlElement& XmlElement::operator=(std::string const& text)
{
    setValue(text);
    return *this;
}

XmlElement& XmlElement::operator=(char const* text)
{
    setValue(text);
    return *this;
}

void XmlElement::setNodeName(XmlStringRef name)
{
    validateName(name);
    _name = name;
}

void XmlElement::xml(std::ostream& out, short indent, bool outer) const
{
    XmlNode const* const only = _children.size() == 1 ? _children.first() : nullptr;
    bool const leafText = only != nullptr && only->getNodeType() == TEXT;
    if (!outer) {
        if (leafText) {
            out << encodeEntityReferences(only->getNodeNameRef(), 0);
            if (indent >= 0) {
                out << std::endl;
            }
            return;
        }
        for (auto const& child : _children) {
            child.xml(out, indent, true);
        }
        return;
    }
    insertIndent(out, indent);
    out << '<';
    out.write(_name.data(), std::streamsize(_name.size()));
    for (auto const& attribute : _attributes) {
        out << ' ';
        attribute.xml(out, indent, true);
    }
    out << (_children.size() == 0 ? "/>" : ">");
    if (leafText) {
        // Leaf values stay on one line: <port>50002</port>
        out << encodeEntityReferences(only->getNodeNameRef(), 0) << "</";
        out.write(_name.data(), std::streamsize(_name.size()));
        out << '>';
        if (indent >= 0) {
            out << std::endl;
        }
        return;
    }
    if (indent >= 0) {
        out << std::endl;
    }
    if (_children.size() == 0) {
        return;
    }
    for (auto const& child : _children) {
        child.xml(out, indent >= 0 ? short(indent + 1) : indent, true);
    }
    insertIndent(out, indent);
    out << "</";
    out.write(_name.data(), std::streamsize(_name.size()));
    out << '>';
    if (indent >= 0) {
        out << std::endl;
    }
}

void XmlElement::xml(std::string& out, short indent, bool outer) const
{
    appendXml(out, indent, outer);
}

// ---------------------------------------------------------------------------------------------------------------

XmlProcessingInstruction::XmlProcessingInstruction(XmlDocument* doc, XmlStringRef name)
    : XmlNode(doc, PROCESSING_INSTRUCTION, name)
{
}

XmlProcessingInstruction::~XmlProcessingInstruction() = default;

UniqueXmlPtr<XmlProcessingInstruction> XmlProcessingInstruction::create(XmlDocument* doc, XmlStringRef name)
{
    ZtAssert(doc != nullptr);
    validateName(name);
    return construct<XmlProcessingInstruction>(doc, name);
}

UniqueXmlPtr<XmlProcessingInstruction> XmlProcessingInstruction::create(std::unique_ptr<XmlDocument>& doc,
                                                                        char const* name)
{
    return create(doc.get(), XmlStringRef(name));
}

XmlProcessingInstruction* XmlProcessingInstruction::cast(XmlNodePtr const& node)
{
    ZtAssert(node != nullptr);
    if (node->getNodeType() != PROCESSING_INSTRUCTION) {
        ThrowException(XmlError("ERROR: Cannot cast because the node isn't a processing instruction"),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    return static_cast<XmlProcessingInstruction*>(node);
}

UniqueXmlNodePtr XmlProcessingInstruction::clone(XmlDocument* doc) const
{
    ZtAssert(doc != nullptr);
    auto copy = construct<XmlProcessingInstruction>(doc, textFor(doc, _name));
    copy->_attributes.makeClone(doc, copy.get(), _attributes);
    return copy;
}

XmlAttribute& XmlProcessingInstruction::createAttribute(XmlStringRef const& name)
{
    ZtAssert(!hasAttribute(name));
    return *static_cast<XmlAttribute*>(_attributes.append(this, XmlAttribute::create(_doc, name, '"')));
}

XmlAttribute* XmlProcessingInstruction::getAttribute(XmlStringRef const& name) const
{
    XmlNode* const attribute = _attributes.getNode(name);
    if (attribute == nullptr) {
        ThrowException(XmlError("ERROR: PI node " + xmlToString(_name) + " does not have an Attribute node named "
                                + xmlToString(name) + "."),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    return static_cast<XmlAttribute*>(attribute);
}

std::string XmlProcessingInstruction::getAttributeValue(XmlStringRef const& name, std::string const& defaultValue,
                                                        bool required) const
{
    auto const* const attribute = static_cast<XmlAttribute*>(_attributes.getNode(name));
    if (attribute == nullptr) {
        if (required) {
            ThrowException(XmlError(fi18n("XmlProcessingInstruction %1% does not have required attribute %2%",
                                          xmlToString(_name), xmlToString(name))),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        return defaultValue;
    }
    return attribute->getValueRef().empty() ? defaultValue : attribute->getValue();
}

bool XmlProcessingInstruction::hasAttribute(XmlStringRef const& name) const
{
    return _attributes.getNode(name) != nullptr;
}

void XmlProcessingInstruction::removeAttribute(XmlStringRef const& name)
{
    XmlNode* const attribute = _attributes.getNode(name);
    if (attribute == nullptr) {
        ThrowException(XmlError("ERROR: No attribute exists with the name '" + xmlToString(name) + "'"),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    _attributes.remove(attribute);
}

void XmlProcessingInstruction::removeAllAttributeNodes()
{
    _attributes.removeAll();
}

XmlNode::size_type XmlProcessingInstruction::getAttributeCount() const
{
    return _attributes.size();
}

XmlAttributeList XmlProcessingInstruction::getAttributeNodes() const
{
    XmlAttributeList list;
    list.reserve(_attributes.size());
    for (auto& attribute : _attributes) {
        list.push_back(static_cast<XmlAttribute*>(&attribute));
    }
    return list;
}

void XmlProcessingInstruction::xml(std::ostream& out, short indent, bool outer) const
{
    if (!outer) {
        return;
    }
    insertIndent(out, indent);
    out << "<?";
    out.write(_name.data(), std::streamsize(_name.size()));
    for (auto const& attribute : _attributes) {
        out << ' ';
        attribute.xml(out, indent, true);
    }
    out << "?>";
    if (indent >= 0) {
        out << std::endl;
    }
}

void XmlProcessingInstruction::xml(std::string& out, short indent, bool outer) const
{
    appendXml(out, indent, outer);
}

} // namespace zt
