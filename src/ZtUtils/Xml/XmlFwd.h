#pragma once

// Light declarations of the XML document model.

#include <boost/utility/string_view.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zt {

// A non-owning pointer and length; not NUL-terminated. The empty reference has a null pointer.
using XmlStringRef = boost::string_view;

inline std::string xmlToString(XmlStringRef text) { return std::string(text.data(), text.size()); }

class XmlNode;
class XmlDocument;
class XmlElement;
class XmlAttribute;
class XmlText;
class XmlComment;
class XmlCDATA;
class XmlProcessingInstruction;

using XmlNodePtr = XmlNode*;
using XmlDocumentPtr = XmlDocument*;
using XmlNodeList = std::vector<XmlNode*>;
using XmlAttributeList = std::vector<XmlAttribute*>;

// Owner of a node that is in no list yet. The deleter runs the node's destructor only: the memory belongs to the
// document's pool.
using UniqueXmlNodePtr = std::unique_ptr<XmlNode, std::function<void(XmlNode*)>>;
// The same owner typed for a concrete node class; converts to UniqueXmlNodePtr.
template <typename T>
using UniqueXmlPtr = std::unique_ptr<T, std::function<void(XmlNode*)>>;

} // namespace zt
