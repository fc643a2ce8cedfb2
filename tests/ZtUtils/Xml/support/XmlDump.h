#pragma once

// A one-line picture of a tree for comparisons: E(name attrs)[children], T"text", C"comment", D"cdata",
// P(target attrs); attributes as name=<quote>value<quote>.

#include "ZtUtils/Xml/XmlDocument.h"

#include <string>

namespace zt::test {

inline std::string dumpXml(XmlNode const& node)
{
    std::string out;
    auto attributes = [&out](XmlAttributeList const& list) {
        for (XmlAttribute const* attribute : list) {
            out += ' ' + attribute->getNodeName() + '=' + attribute->getQuote() + attribute->getValue()
                   + attribute->getQuote();
        }
    };
    switch (node.getNodeType()) {
    case XmlNode::DOCUMENT:
        for (XmlNode const* child : node.getChildNodes()) {
            out += dumpXml(*child);
        }
        break;
    case XmlNode::ELEMENT:
        out += "E(" + node.getNodeName();
        attributes(node.getAttributeNodes());
        out += ")";
        if (node.getChildCount() != 0) {
            out += "[";
            for (XmlNode const* child : node.getChildNodes()) {
                out += dumpXml(*child);
            }
            out += "]";
        }
        break;
    case XmlNode::PROCESSING_INSTRUCTION:
        out += "P(" + node.getNodeName();
        attributes(node.getAttributeNodes());
        out += ")";
        break;
    case XmlNode::TEXT:
        out += "T\"" + node.getValue() + "\"";
        break;
    case XmlNode::COMMENT:
        out += "C\"" + node.getValue() + "\"";
        break;
    case XmlNode::CDATA:
        out += "D\"" + node.getValue() + "\"";
        break;
    default:
        out += "?";
    }
    return out;
}

} // namespace zt::test
