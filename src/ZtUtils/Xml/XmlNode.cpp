#include "ZtUtils/Xml/XmlNode.h"

#include "ZtCore/Assert.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <boost/lexical_cast.hpp>

#include <cctype>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

namespace zt {

// ---------------------------------------------------------------------------------------------------------------
// Character classes

namespace {

constexpr unsigned char NODE_NAME_START = 0x01;
constexpr unsigned char NODE_NAME_CHAR = 0x02;

constexpr std::array<unsigned char, 256> makeNameChars()
{
    std::array<unsigned char, 256> table{};
    auto nameStart = [&](int from, int to) {
        for (int c = from; c <= to; ++c) {
            table[c] = 0x03;
        }
    };
    nameStart(':', ':');
    nameStart('A', 'Z');
    nameStart('_', '_');
    nameStart('a', 'z');
    nameStart(0xC0, 0xD6);
    nameStart(0xD8, 0xF6);
    nameStart(0xF8, 0xFF);
    table['-'] = table['.'] = 0x02;
    for (int c = '0'; c <= '9'; ++c) {
        table[c] = 0x02;
    }
    table['"'] = table['\''] = 0x04;
    table['\t'] = table['\n'] = table['\r'] = table[' '] = 0x08;
    table['/'] = table['>'] = table['?'] = 0x10;
    return table;
}

constexpr std::array<unsigned char, 256> nameChars = makeNameChars();

} // namespace

unsigned char const XmlNode::NAME_CHARS[256] = {
#define ZT_ROW(i) nameChars[i], nameChars[i + 1], nameChars[i + 2], nameChars[i + 3], nameChars[i + 4],              \
                  nameChars[i + 5], nameChars[i + 6], nameChars[i + 7]
    ZT_ROW(0),   ZT_ROW(8),   ZT_ROW(16),  ZT_ROW(24),  ZT_ROW(32),  ZT_ROW(40),  ZT_ROW(48),  ZT_ROW(56),
    ZT_ROW(64),  ZT_ROW(72),  ZT_ROW(80),  ZT_ROW(88),  ZT_ROW(96),  ZT_ROW(104), ZT_ROW(112), ZT_ROW(120),
    ZT_ROW(128), ZT_ROW(136), ZT_ROW(144), ZT_ROW(152), ZT_ROW(160), ZT_ROW(168), ZT_ROW(176), ZT_ROW(184),
    ZT_ROW(192), ZT_ROW(200), ZT_ROW(208), ZT_ROW(216), ZT_ROW(224), ZT_ROW(232), ZT_ROW(240), ZT_ROW(248),
#undef ZT_ROW
};

bool XmlNode::isNameValid(XmlStringRef const& name, bool throwOnError)
{
    std::string message;
    if (name.empty()) {
        message = "Node names cannot be empty";
    } else if ((NAME_CHARS[static_cast<unsigned char>(name[0])] & NODE_NAME_START) == 0) {
        message = "Invalid node name \"" + xmlToString(name) + "\".  Names cannot begin with the character " + name[0];
    } else {
        for (size_t i = 1; i < name.size(); ++i) {
            if ((NAME_CHARS[static_cast<unsigned char>(name[i])] & NODE_NAME_CHAR) == 0) {
                message = "Invalid node name \"" + xmlToString(name) + "\".  Illegal character at position "
                          + std::to_string(i) + " (" + name[i] + ")";
                break;
            }
        }
    }
    if (message.empty()) {
        return true;
    }
    if (throwOnError) {
        ThrowException(XmlNameError(message), __PRETTY_FUNCTION__, __LINE__);
    }
    return false;
}

void XmlNode::validateName(XmlStringRef const& name)
{
    isNameValid(name, true);
}

std::string XmlNode::encodeEntityReferences(XmlStringRef const& text, char quote)
{
    static char const hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        auto const byte = static_cast<unsigned char>(c);
        if (quote != 0 && c == quote) {
            result += quote == '\'' ? "&apos;" : "&quot;";
        } else if (c == '&') {
            result += "&amp;";
        } else if (c == '<') {
            result += "&lt;";
        } else if (c == '>' && i >= 2 && text[i - 1] == ']' && text[i - 2] == ']') {
            // "]]>" is not allowed in character data.
            result += "&gt;";
        } else if (byte <= 0x08 || byte == 0x0B || byte == 0x0C || (byte >= 0x0E && byte <= 0x1F)) {
            result += "&#x";
            result += hex[byte >> 4];
            result += hex[byte & 0x0F];
            result += ';';
        } else {
            result += c;
        }
    }
    return result;
}

namespace {

// Writes the code point as UTF-8 at `out` and returns the byte count; false when it is no character.
bool encodeUtf8(uint32_t code, char* out, size_t& count)
{
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return false;
    }
    if (code < 0x80) {
        out[0] = char(code);
        count = 1;
    } else if (code < 0x800) {
        out[0] = char(0xC0 | (code >> 6));
        out[1] = char(0x80 | (code & 0x3F));
        count = 2;
    } else if (code < 0x10000) {
        out[0] = char(0xE0 | (code >> 12));
        out[1] = char(0x80 | ((code >> 6) & 0x3F));
        out[2] = char(0x80 | (code & 0x3F));
        count = 3;
    } else {
        out[0] = char(0xF0 | (code >> 18));
        out[1] = char(0x80 | ((code >> 12) & 0x3F));
        out[2] = char(0x80 | ((code >> 6) & 0x3F));
        out[3] = char(0x80 | (code & 0x3F));
        count = 4;
    }
    return true;
}

[[noreturn]] void throwNumericReference(char const* start, size_t length)
{
    ThrowException(XmlParseError("Invalid numeric character reference " + std::string(start, length) + ";"),
                   __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

XmlStringRef XmlNode::decodeEntityReferences(char* data, size_t length)
{
    size_t w = 0;
    bool pending = false;
    size_t start = 0; // write position of the pending reference's '&'
    for (size_t r = 0; r < length; ++r, ++w) {
        if (w < r) {
            data[w] = data[r];
        }
        char const c = data[w];
        if (!pending) {
            if (c == '&') {
                pending = true;
                start = w;
            }
            continue;
        }
        if (c != ';') {
            continue;
        }
        // The reference is data[start, w): from its '&' up to the ';'.
        char const* const ref = data + start;
        size_t const refLength = w - start;
        std::string_view const name(ref, refLength);
        char replacement = 0;
        if (name == "&amp") {
            replacement = '&';
        } else if (name == "&lt") {
            replacement = '<';
        } else if (name == "&gt") {
            replacement = '>';
        } else if (name == "&apos") {
            replacement = '\'';
        } else if (name == "&quot") {
            replacement = '"';
        }
        if (replacement != 0) {
            data[start] = replacement;
            w = start;
            pending = false;
            continue;
        }
        if (refLength < 3) {
            ThrowException(XmlParseError("Invalid entity reference " + std::string(ref, refLength) + ";"),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        if (ref[1] != '#') {
            continue; // an unknown name stays pending and fails at the end
        }
        uint32_t value = 0;
        if (ref[2] == 'x') {
            if (refLength == 3) {
                throwNumericReference(ref, refLength);
            }
            for (size_t i = 3; i < refLength; ++i) {
                int const digit = std::isxdigit(static_cast<unsigned char>(ref[i]))
                                      ? (std::isdigit(static_cast<unsigned char>(ref[i])) ? ref[i] - '0'
                                                                                          : (ref[i] | 0x20) - 'a' + 10)
                                      : -1;
                if (digit < 0) {
                    throwNumericReference(ref, refLength);
                }
                value = value * 16 + uint32_t(digit);
                if (value > 0x10FFFF) {
                    throwNumericReference(ref, refLength);
                }
            }
        } else {
            for (size_t i = 2; i < refLength; ++i) {
                if (ref[i] < '0' || ref[i] > '9') {
                    throwNumericReference(ref, refLength);
                }
                value = value * 10 + uint32_t(ref[i] - '0');
                if (value > 0x10FFFF) {
                    throwNumericReference(ref, refLength);
                }
            }
        }
        // A code point becomes its UTF-8 bytes; the reference is at least as long as they are.
        char encoded[4];
        size_t count = 0;
        if (!encodeUtf8(value, encoded, count)) {
            throwNumericReference(ref, refLength);
        }
        std::memcpy(data + start, encoded, count);
        w = start + count - 1;
        pending = false;
    }
    if (pending) {
        ThrowException(XmlParseError("Invalid entity reference " + std::string(data + start, w - start)),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    return XmlStringRef(length == 0 ? nullptr : data, w);
}

// ---------------------------------------------------------------------------------------------------------------
// Node lists

namespace detail {

template <typename Node>
void XmlNodes::BasicIterator<Node>::increment()
{
    ZtAssert(_node != nullptr);
    _node = _node->getNextSibling();
}

template <typename Node>
Node& XmlNodes::BasicIterator<Node>::dereference() const
{
    ZtAssert(_node != nullptr);
    return *_node;
}

template class XmlNodes::BasicIterator<XmlNode>;

void XmlNodes::checkNewMember(XmlNode* parent, XmlNode* node) const
{
    ZtAssert(node->getNodeType() != XmlNode::DOCUMENT);
    ZtAssert(node->_parent == nullptr);
    ZtAssert(node->_doc != nullptr);
    ZtAssert(parent->_doc == node->_doc);
}

XmlNode* XmlNodes::append(XmlNode* owner, UniqueXmlNodePtr owned)
{
    XmlNode* const node = owned.get();
    checkNewMember(owner, node);
    owned.release();
    node->_parent = owner;
    ++_count;
    if (_first == nullptr) {
        ZtAssert(_last == nullptr);
        _first = _last = node;
    } else {
        ZtAssert(_last != nullptr);
        ZtAssert(_last->_nextSibling == nullptr);
        _last->_nextSibling = node;
        _last = node;
    }
    return node;
}

XmlNode* XmlNodes::insert(XmlNode* owner, size_type pos, UniqueXmlNodePtr owned)
{
    XmlNode* const node = owned.get();
    checkNewMember(owner, node);
    if (pos == 0 || _first == nullptr) {
        owned.release();
        node->_parent = owner;
        ++_count;
        node->_nextSibling = _first;
        _first = node;
        if (_last == nullptr) {
            _last = node;
        }
        return node;
    }
    XmlNode* it = _first;
    for (size_type i = 1; i < pos && it->_nextSibling != nullptr; ++i) {
        it = it->_nextSibling;
    }
    if (it->_nextSibling == nullptr) {
        return append(owner, std::move(owned));
    }
    owned.release();
    node->_parent = owner;
    ++_count;
    node->_nextSibling = it->_nextSibling;
    it->_nextSibling = node;
    return node;
}

XmlNodes::size_type XmlNodes::position(XmlNode const* node) const
{
    ZtAssert(node != nullptr);
    size_type pos = 0;
    for (XmlNode* it = _first; it != nullptr; it = it->_nextSibling, ++pos) {
        if (it == node) {
            return pos;
        }
    }
    return npos;
}

XmlNode* XmlNodes::getNode(XmlStringRef const& name) const
{
    for (XmlNode* it = _first; it != nullptr; it = it->_nextSibling) {
        if (it->_name == name) {
            return it;
        }
    }
    return nullptr;
}

XmlNodes::size_type XmlNodes::getNodePos(XmlStringRef const& name) const
{
    size_type pos = 0;
    for (XmlNode* it = _first; it != nullptr; it = it->_nextSibling, ++pos) {
        if (it->_name == name) {
            return pos;
        }
    }
    return npos;
}

XmlNode* XmlNodes::at(size_type pos) const
{
    XmlNode* it = _first;
    for (size_type i = 0; i < pos && it != nullptr; ++i) {
        it = it->_nextSibling;
    }
    return it;
}

void XmlNodes::unlink(XmlNode* previous, XmlNode* node)
{
    if (previous == nullptr) {
        _first = node->_nextSibling;
        if (_last == node) {
            _last = _first;
        }
    } else {
        if (_last == node) {
            ZtAssert(_last->_nextSibling == nullptr);
            _last = previous;
        }
        previous->_nextSibling = node->_nextSibling;
    }
    XmlNode::destroyNode(node);
    ZtAssert(_count > 0);
    --_count;
}

void XmlNodes::remove(XmlNode* node)
{
    XmlNode* previous = nullptr;
    for (XmlNode* it = _first; it != nullptr; previous = it, it = it->_nextSibling) {
        if (it == node) {
            unlink(previous, it);
            return;
        }
    }
    ThrowException(XmlError("ERROR: Child node not found for removal"), __PRETTY_FUNCTION__, __LINE__);
}

void XmlNodes::removeAt(size_type pos)
{
    ZtAssert(pos < _count);
    XmlNode* previous = nullptr;
    XmlNode* it = _first;
    for (size_type i = 0; i < pos; ++i) {
        previous = it;
        it = it->_nextSibling;
    }
    unlink(previous, it);
}

void XmlNodes::removeAll()
{
    XmlNode* it = _first;
    while (it != nullptr) {
        XmlNode* const next = it->_nextSibling;
        XmlNode::destroyNode(it);
        it = next;
    }
    _first = _last = nullptr;
    _count = 0;
}

size_t XmlNodes::removeByType(uint32_t type)
{
    size_t removed = 0;
    XmlNode* previous = nullptr;
    XmlNode* it = _first;
    while (it != nullptr) {
        XmlNode* const next = it->_nextSibling;
        if (it->getNodeType() == type) {
            unlink(previous, it);
            ++removed;
        } else {
            if (it->getChildCount() != 0) {
                removed += it->removeNodesByType(XmlNode::NodeType(type));
            }
            previous = it;
        }
        it = next;
    }
    return removed;
}

size_t XmlNodes::removeElementsByName(XmlStringRef const& name)
{
    size_t removed = 0;
    XmlNode* previous = nullptr;
    XmlNode* it = _first;
    while (it != nullptr) {
        XmlNode* const next = it->_nextSibling;
        if (it->getNodeType() == XmlNode::ELEMENT && it->_name == name) {
            unlink(previous, it);
            ++removed;
        } else {
            if (it->getNodeType() == XmlNode::ELEMENT) {
                removed += it->removeElementsByTagName(name);
            }
            previous = it;
        }
        it = next;
    }
    return removed;
}

XmlNodeList XmlNodes::getNodes() const
{
    XmlNodeList nodes;
    nodes.reserve(_count);
    for (XmlNode* it = _first; it != nullptr; it = it->_nextSibling) {
        nodes.push_back(it);
    }
    return nodes;
}

void XmlNodes::makeClone(XmlDocument* doc, XmlNode* owner, XmlNodes const& source)
{
    ZtAssert(_count == 0 && _first == nullptr && _last == nullptr);
    for (XmlNode* it = source._first; it != nullptr; it = it->_nextSibling) {
        append(owner, it->clone(doc));
    }
}

XmlNodeList XmlNodes::nodesByType(XmlNode const* owner, uint32_t type, size_type levels)
{
    XmlNodeList result;
    if (levels == 0) {
        return result;
    }
    ZtAssert(owner != nullptr);
    if (owner->getNodeType() == type) {
        result.push_back(const_cast<XmlNode*>(owner));
    }
    for (XmlNode* child = owner->getFirstChild(); child != nullptr; child = child->_nextSibling) {
        if (child->getNodeType() == type) {
            result.push_back(child);
        }
        if (child->getChildCount() != 0) {
            for (XmlNode* const below : nodesByType(child, type, levels - 1)) {
                if (below != child) {
                    result.push_back(below);
                }
            }
        }
    }
    return result;
}

XmlNodeList XmlNodes::elementsByName(XmlNode const* owner, XmlStringRef const& name, size_type levels)
{
    XmlNodeList result;
    if (levels == 0) {
        return result;
    }
    for (XmlNode* child = owner->getFirstChild(); child != nullptr; child = child->_nextSibling) {
        if (child->getNodeType() != XmlNode::ELEMENT) {
            continue;
        }
        if (child->_name == name) {
            result.push_back(child);
        }
        XmlNodeList const below = elementsByName(child, name, levels - 1);
        result.insert(result.end(), below.begin(), below.end());
    }
    return result;
}

XmlElement* XmlNodes::firstElementByName(XmlNode const* owner, XmlStringRef const& name, size_type levels)
{
    if (levels == 0) {
        return nullptr;
    }
    for (XmlNode* child = owner->getFirstChild(); child != nullptr; child = child->_nextSibling) {
        if (child->getNodeType() != XmlNode::ELEMENT) {
            continue;
        }
        if (child->_name == name) {
            return static_cast<XmlElement*>(child);
        }
        if (XmlElement* const found = firstElementByName(child, name, levels - 1)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace detail

// ---------------------------------------------------------------------------------------------------------------
// The base node

XmlNode::XmlNode(XmlDocument* doc, NodeType type, XmlStringRef name) : _name(name), _type(type), _doc(doc)
{
    if (type != DOCUMENT) {
        ZtAssert(doc != nullptr);
        ++doc->_nodeCount;
    }
}

XmlNode::~XmlNode()
{
    ZtAssert(destroyed == false);
    destroyed = true;
    if (_type != DOCUMENT && _doc != nullptr) {
        --_doc->_nodeCount;
    }
}

void XmlNode::destroyNode(XmlNode* node)
{
    if (node->_type == DOCUMENT) {
        delete static_cast<XmlDocument*>(node);
    } else {
        node->~XmlNode();
    }
}

namespace {

[[noreturn]] void throwNoChildren(char const* function, int line)
{
    ThrowException(XmlError("ERROR: This node does not support child nodes"), function, line);
}

[[noreturn]] void throwNoChildElements(char const* function, int line)
{
    ThrowException(XmlError("ERROR: This node does not support child elements"), function, line);
}

[[noreturn]] void throwNoAttributes(char const* function, int line)
{
    ThrowException(XmlError("ERROR: Node type does not support attributes."), function, line);
}

} // namespace

XmlNode* XmlNode::appendChild(UniqueXmlNodePtr)
{
    throwNoChildren(__PRETTY_FUNCTION__, __LINE__);
}
XmlNode* XmlNode::insertBefore(size_type, UniqueXmlNodePtr)
{
    throwNoChildren(__PRETTY_FUNCTION__, __LINE__);
}
XmlNode* XmlNode::insertBefore(UniqueXmlNodePtr, XmlNodePtr)
{
    throwNoChildren(__PRETTY_FUNCTION__, __LINE__);
}
void XmlNode::removeChild(XmlNodePtr)
{
    throwNoChildren(__PRETTY_FUNCTION__, __LINE__);
}
void XmlNode::removeChild(size_type)
{
    throwNoChildren(__PRETTY_FUNCTION__, __LINE__);
}
void XmlNode::removeAllChildNodes()
{
    throwNoChildren(__PRETTY_FUNCTION__, __LINE__);
}
XmlNode::size_type XmlNode::getChildNodePos(XmlNodePtr) const
{
    throwNoChildren(__PRETTY_FUNCTION__, __LINE__);
}
XmlNodeList XmlNode::getChildNodes() const
{
    throwNoChildren(__PRETTY_FUNCTION__, __LINE__);
}
XmlNode::size_type XmlNode::getChildCount() const
{
    return 0;
}
XmlNode* XmlNode::getChildNode(size_type) const
{
    ThrowException(XmlError("ERROR: Node type does not support child nodes."), __PRETTY_FUNCTION__, __LINE__);
}
XmlNode* XmlNode::getFirstChild() const
{
    return nullptr;
}

XmlNodeList XmlNode::getNodesByType(NodeType, size_type)
{
    throwNoChildElements(__PRETTY_FUNCTION__, __LINE__);
}
XmlElement* XmlNode::getElementByTagName(XmlStringRef const&, size_type) const
{
    throwNoChildElements(__PRETTY_FUNCTION__, __LINE__);
}
XmlNodeList XmlNode::getElementsByTagName(XmlStringRef const&, size_type) const
{
    throwNoChildElements(__PRETTY_FUNCTION__, __LINE__);
}
size_t XmlNode::removeElementsByTagName(XmlStringRef)
{
    throwNoChildElements(__PRETTY_FUNCTION__, __LINE__);
}
size_t XmlNode::removeNodesByType(NodeType)
{
    throwNoChildElements(__PRETTY_FUNCTION__, __LINE__);
}

XmlAttribute& XmlNode::createAttribute(XmlStringRef const&)
{
    throwNoAttributes(__PRETTY_FUNCTION__, __LINE__);
}
XmlAttribute* XmlNode::getAttribute(XmlStringRef const&) const
{
    throwNoAttributes(__PRETTY_FUNCTION__, __LINE__);
}
std::string XmlNode::getAttributeValue(XmlStringRef const&, std::string const&, bool) const
{
    throwNoAttributes(__PRETTY_FUNCTION__, __LINE__);
}
bool XmlNode::hasAttribute(XmlStringRef const&) const
{
    throwNoAttributes(__PRETTY_FUNCTION__, __LINE__);
}
void XmlNode::removeAttribute(XmlStringRef const&)
{
    throwNoAttributes(__PRETTY_FUNCTION__, __LINE__);
}
void XmlNode::removeAllAttributeNodes()
{
    throwNoAttributes(__PRETTY_FUNCTION__, __LINE__);
}
XmlNode::size_type XmlNode::getAttributeCount() const
{
    return 0;
}
XmlAttributeList XmlNode::getAttributeNodes() const
{
    throwNoAttributes(__PRETTY_FUNCTION__, __LINE__);
}

std::string XmlNode::getValue() const
{
    ThrowException(XmlError("ERROR: getValue() not implemented for this node type"), __PRETTY_FUNCTION__, __LINE__);
}
void XmlNode::setValue(std::string const&)
{
    ThrowException(XmlError("ERROR: setValue() not implemented for this node type"), __PRETTY_FUNCTION__, __LINE__);
}
void XmlNode::setValue(char const*)
{
    ThrowException(XmlError("ERROR: setValue() not implemented for this node type"), __PRETTY_FUNCTION__, __LINE__);
}
void XmlNode::setValue(XmlStringRef)
{
    ThrowException(XmlError("ERROR: setValue() not implemented for this node type"), __PRETTY_FUNCTION__, __LINE__);
}

XmlStringRef XmlNode::createXmlStringRef(std::string const& text) const
{
    return createXmlStringRef(XmlStringRef(text));
}

XmlStringRef XmlNode::createXmlStringRef(XmlStringRef text) const
{
    return copyInto(_doc, text);
}

XmlStringRef XmlNode::copyInto(XmlDocument* doc, XmlStringRef text)
{
    if (text.empty()) {
        return XmlStringRef();
    }
    char* const copy = FastMemPool<char>(doc->getAllocator()).allocate(text.size());
    std::memcpy(copy, text.data(), text.size());
    return XmlStringRef(copy, text.size());
}

XmlAttribute& XmlNode::createAttribute(std::string const& name)
{
    return createAttribute(createXmlStringRef(name));
}

XmlAttribute& XmlNode::createAttribute(char const* name)
{
    return createAttribute(XmlStringRef(name));
}

// ---------------------------------------------------------------------------------------------------------------
// Typed values

template <typename T>
T XmlNode::convertValueTo(char const* typeName) const
{
    std::string const value = getValue();
    // A sign on an unsigned type would wrap around ("-1" as the largest value): refused.
    bool const signRefused = std::is_unsigned_v<T> && !value.empty() && (value[0] == '-' || value[0] == '+');
    if (!signRefused) {
        try {
            return boost::lexical_cast<T>(value);
        } catch (boost::bad_lexical_cast const&) {
        }
    }
    std::string const format = std::string("Error converting node '%1%' with value '%2%' to ") + typeName;
    ThrowException(ArgumentError(fi18n(format.c_str(), getNodeName(), value), "XmlNode", 0), __PRETTY_FUNCTION__,
                   __LINE__);
}

uint16_t XmlNode::getUInt16() const
{
    return convertValueTo<uint16_t>("uint16");
}
int32_t XmlNode::getInt32() const
{
    return convertValueTo<int32_t>("int32");
}
uint32_t XmlNode::getUInt32() const
{
    return convertValueTo<uint32_t>("uint32");
}
int64_t XmlNode::getInt64() const
{
    return convertValueTo<int64_t>("int64");
}
uint64_t XmlNode::getUInt64() const
{
    return convertValueTo<uint64_t>("uint64");
}
double XmlNode::getFloat64() const
{
    return convertValueTo<double>("float64");
}

namespace {

template <typename T>
std::string formatInteger(T value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

template <typename T>
std::string formatFixed(T value, int precision)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(precision) << value;
    return out.str();
}

} // namespace

std::string XmlNode::convertIntegerValue(short value)
{
    return formatInteger(value);
}
std::string XmlNode::convertIntegerValue(unsigned short value)
{
    return formatInteger(value);
}
std::string XmlNode::convertIntegerValue(int value)
{
    return formatInteger(value);
}
std::string XmlNode::convertIntegerValue(unsigned int value)
{
    return formatInteger(value);
}
std::string XmlNode::convertIntegerValue(long value)
{
    return formatInteger(value);
}
std::string XmlNode::convertIntegerValue(unsigned long value)
{
    return formatInteger(value);
}
std::string XmlNode::convertValue(double value, int precision)
{
    return formatFixed(value, precision);
}
std::string XmlNode::convertValue(float value, int precision)
{
    return formatFixed(value, precision);
}

void XmlNode::setValue(short value)
{
    setValue(convertIntegerValue(value));
}
void XmlNode::setValue(unsigned short value)
{
    setValue(convertIntegerValue(value));
}
void XmlNode::setValue(int value)
{
    setValue(convertIntegerValue(value));
}
void XmlNode::setValue(unsigned int value)
{
    setValue(convertIntegerValue(value));
}
void XmlNode::setValue(long value)
{
    setValue(convertIntegerValue(value));
}
void XmlNode::setValue(unsigned long value)
{
    setValue(convertIntegerValue(value));
}
void XmlNode::setValue(double value, int precision)
{
    setValue(convertValue(value, precision));
}
void XmlNode::setValue(float value, int precision)
{
    setValue(convertValue(value, precision));
}

XmlNode& XmlNode::operator=(std::string const& text)
{
    setValue(text);
    return *this;
}

XmlNode& XmlNode::operator=(char const* text)
{
    setValue(text);
    return *this;
}

// ---------------------------------------------------------------------------------------------------------------
// Path selection

namespace {

XmlStringRef trim(XmlStringRef text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// "key=value", "key='value'": both trimmed, the value without its quotes.
void parseNameAndValue(XmlStringRef text, XmlStringRef& key, XmlStringRef& value)
{
    size_t const equals = text.find('=');
    if (equals == XmlStringRef::npos) {
        key = trim(text);
        value = XmlStringRef();
        return;
    }
    key = trim(text.substr(0, equals));
    value = trim(text.substr(equals + 1));
    if (!value.empty() && (value.front() == '\'' || value.front() == '"')) {
        value.remove_prefix(1);
        if (!value.empty()) {
            value.remove_suffix(1);
        }
        value = trim(value);
    }
}

} // namespace

XmlNode* XmlNode::select(XmlStringRef path) const
{
    if (path.empty()) {
        return nullptr;
    }
    if (path.front() == '/') {
        return _doc == nullptr ? nullptr : _doc->select(path.substr(1));
    }
    size_t const slash = path.find('/');
    XmlStringRef const step = slash == XmlStringRef::npos ? path : path.substr(0, slash);
    bool const hasRemainder = slash != XmlStringRef::npos;
    XmlStringRef const remainder = hasRemainder ? path.substr(slash + 1) : XmlStringRef();

    size_t const bracket = step.find('[');
    XmlStringRef const stepName = trim(bracket == XmlStringRef::npos ? step : step.substr(0, bracket));
    bool hasPredicate = false;
    XmlStringRef predicate;
    if (bracket != XmlStringRef::npos && bracket + 1 < step.size()) {
        hasPredicate = true;
        predicate = step.substr(bracket + 1, step.size() - bracket - 2);
    }

    if (stepName == "..") {
        if (_parent == nullptr) {
            return nullptr;
        }
        if (!hasPredicate) {
            return hasRemainder ? _parent->select(remainder) : _parent;
        }
        std::string const next = xmlToString(predicate) + (hasRemainder ? "/" + xmlToString(remainder) : std::string());
        return _parent->select(XmlStringRef(next));
    }
    if (!stepName.empty() && stepName.front() == '@') {
        XmlStringRef key;
        XmlStringRef value;
        parseNameAndValue(stepName, key, value);
        key.remove_prefix(1);
        if (!hasAttribute(key)) {
            return nullptr;
        }
        XmlAttribute* const attribute = getAttribute(key);
        if (!value.empty() && attribute->getValueRef() != value) {
            return nullptr;
        }
        return attribute;
    }
    if (stepName.empty()) {
        return nullptr;
    }

    XmlStringRef key;
    XmlStringRef value;
    bool attributeKey = false;
    if (hasPredicate) {
        parseNameAndValue(predicate, key, value);
        if (!key.empty() && key.front() == '@') {
            attributeKey = true;
            key.remove_prefix(1);
        }
    }
    for (XmlNode* child = getFirstChild(); child != nullptr; child = child->_nextSibling) {
        if (child->_type != ELEMENT || child->_name != stepName) {
            continue;
        }
        XmlNode* candidate = child;
        if (hasPredicate) {
            if (attributeKey) {
                XmlNode* const attribute = child->hasAttribute(key) ? child->getAttribute(key) : nullptr;
                if (attribute == nullptr
                    || (!value.empty() && static_cast<XmlAttribute*>(attribute)->getValueRef() != value)) {
                    continue;
                }
            } else if (key == ".") {
                if (!value.empty() && child->getValue() != value) {
                    continue;
                }
            } else if (key == "..") {
                candidate = const_cast<XmlNode*>(this);
                if (!value.empty() && candidate->getValue() != value) {
                    continue;
                }
            } else {
                continue;
            }
        }
        if (!hasRemainder) {
            return candidate;
        }
        if (XmlNode* const found = candidate->select(remainder)) {
            return found;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Writing

void XmlNode::insertIndent(std::ostream& out, short n) const
{
    for (short i = 0; i < n; ++i) {
        out << '\t';
    }
}

void XmlNode::appendXml(std::string& out, short indent, bool outer) const
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    xml(stream, indent, outer);
    out += stream.str();
}

} // namespace zt
