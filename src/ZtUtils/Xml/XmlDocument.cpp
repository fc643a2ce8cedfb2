#include "ZtUtils/Xml/XmlDocument.h"

#include "ZtCore/Assert.h"
#include "ZtCore/ByteSize.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/File.h"
#include "ZtStream/FileStream.h"

#include <ostream>
#include <string_view>

namespace zt {

namespace {

constexpr unsigned char DOCUMENT_NAME_START = 0x01;
constexpr unsigned char DOCUMENT_NAME_CHAR = 0x02;
constexpr unsigned char QUOTE = 0x04;
constexpr unsigned char WHITE_SPACE = 0x08;
constexpr unsigned char TAG_END = 0x10;

bool hasClass(char c, unsigned char bits)
{
    return (XmlNode::NAME_CHARS[static_cast<unsigned char>(c)] & bits) != 0;
}

// Error texts quote at most this much of the document.
constexpr size_t EXCERPT = 64;

bool documentWhiteSpaceOnly(std::string_view text)
{
    for (char const c : text) {
        if (!hasClass(c, WHITE_SPACE)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::unique_ptr<XmlDocument> XmlDocument::create()
{
    return std::make_unique<XmlDocument>();
}

XmlDocument::XmlDocument() : XmlNode(this, DOCUMENT, XmlStringRef("#document")) {}

XmlDocument::XmlDocument(XmlDocument const& other) : XmlNode(this, DOCUMENT, XmlStringRef("#document"))
{
    _children.makeClone(this, this, other._children);
}

XmlDocument::~XmlDocument()
{
    _children.removeAll();
    ZtAssert(_nodeCount == 0);
}

std::unique_ptr<XmlDocument> XmlDocument::clone() const
{
    return std::make_unique<XmlDocument>(*this);
}

UniqueXmlNodePtr XmlDocument::clone(XmlDocument*) const
{
    return UniqueXmlNodePtr(new XmlDocument(*this), &XmlNode::destroyNode);
}

XmlElement* XmlDocument::getDocumentElement() const
{
    for (auto& child : _children) {
        if (child.getNodeType() == ELEMENT) {
            return static_cast<XmlElement*>(&child);
        }
    }
    return nullptr;
}

XmlNode* XmlDocument::appendChild(UniqueXmlNodePtr node)
{
    return _children.append(this, std::move(node));
}

XmlNode* XmlDocument::insertBefore(size_type pos, UniqueXmlNodePtr node)
{
    return _children.insert(this, pos, std::move(node));
}

XmlNode* XmlDocument::insertBefore(UniqueXmlNodePtr node, XmlNodePtr before)
{
    return _children.insert(this, before == nullptr ? npos : _children.position(before), std::move(node));
}

void XmlDocument::removeChild(XmlNodePtr child)
{
    if (child != nullptr) {
        _children.remove(child);
    }
}

void XmlDocument::removeChild(size_type pos)
{
    _children.removeAt(pos);
}

void XmlDocument::removeAllChildNodes()
{
    _children.removeAll();
    // The stack would point into released memory.
    _stack.clear();
    _pool.reset();
}

XmlNode::size_type XmlDocument::getChildNodePos(XmlNodePtr child) const
{
    return _children.position(child);
}

XmlNodeList XmlDocument::getChildNodes() const
{
    return _children.getNodes();
}

XmlNode::size_type XmlDocument::getChildCount() const
{
    return _children.size();
}

XmlNode* XmlDocument::getChildNode(size_type pos) const
{
    return _children.at(pos);
}

XmlNode* XmlDocument::getFirstChild() const
{
    return _children.first();
}

XmlNodeList XmlDocument::getNodesByType(NodeType type, size_type levels)
{
    return detail::XmlNodes::nodesByType(this, type, levels);
}

XmlElement* XmlDocument::getElementByTagName(XmlStringRef const& name, size_type levels) const
{
    return detail::XmlNodes::firstElementByName(this, name, levels);
}

XmlNodeList XmlDocument::getElementsByTagName(XmlStringRef const& name, size_type levels) const
{
    return detail::XmlNodes::elementsByName(this, name, levels);
}

size_t XmlDocument::removeElementsByTagName(XmlStringRef name)
{
    return _children.removeElementsByName(name);
}

size_t XmlDocument::removeNodesByType(NodeType type)
{
    return _children.removeByType(type);
}

std::string XmlDocument::getValue() const
{
    std::string value;
    for (auto const& child : _children) {
        if (child.getNodeType() == TEXT || child.getNodeType() == ELEMENT) {
            value += child.getValue();
        }
    }
    return value;
}

void XmlDocument::xml(std::ostream& out, short indent, bool) const
{
    for (auto const& child : _children) {
        child.xml(out, indent, true);
    }
}

void XmlDocument::xml(std::string& out, short indent, bool outer) const
{
    appendXml(out, indent, outer);
}

// ---------------------------------------------------------------------------------------------------------------
// Build stack

XmlNode* XmlDocument::appendToTop(UniqueXmlNodePtr node)
{
    if (_stack.empty()) {
        return _children.append(this, std::move(node));
    }
    return _stack.back()->appendChild(std::move(node));
}

template <typename T>
T* XmlDocument::push(UniqueXmlPtr<T> node)
{
    T* const pushed = node.get();
    appendToTop(std::move(node));
    _stack.push_back(pushed);
    return pushed;
}

XmlElement* XmlDocument::pushElement(XmlStringRef name)
{
    return push(XmlElement::create(this, name));
}

XmlElement* XmlDocument::pushElement(std::string const& name)
{
    return push(XmlElement::create(this, createXmlStringRef(name)));
}

XmlElement* XmlDocument::pushElement(char const* name)
{
    return push(XmlElement::create(this, XmlStringRef(name)));
}

XmlComment* XmlDocument::pushComment(XmlStringRef text)
{
    return push(XmlComment::create(this, text));
}

XmlComment* XmlDocument::pushComment(std::string const& text)
{
    return push(XmlComment::create(this, createXmlStringRef(text)));
}

XmlComment* XmlDocument::pushComment(char const* text)
{
    return pushComment(XmlStringRef(text));
}

XmlCDATA* XmlDocument::pushCDATA(char const* text)
{
    return pushCDATA(XmlStringRef(text));
}

XmlProcessingInstruction* XmlDocument::pushProcessingInstruction(XmlStringRef name)
{
    return push(XmlProcessingInstruction::create(this, name));
}

XmlProcessingInstruction* XmlDocument::pushProcessingInstruction(char const* name)
{
    return push(XmlProcessingInstruction::create(this, XmlStringRef(name)));
}

XmlCDATA* XmlDocument::pushCDATA(XmlStringRef text)
{
    return push(XmlCDATA::create(this, text));
}

XmlCDATA* XmlDocument::pushCDATA(std::string const& text)
{
    XmlCDATA::create(this, XmlStringRef(text)); // refuses "]]>" before anything is copied
    return push(XmlCDATA::create(this, createXmlStringRef(text)));
}

XmlElement* XmlDocument::papElement(XmlStringRef name)
{
    return static_cast<XmlElement*>(appendToTop(XmlElement::create(this, name)));
}

XmlElement* XmlDocument::papElement(char const* name)
{
    return papElement(XmlStringRef(name));
}

XmlText* XmlDocument::papText(XmlStringRef text)
{
    return static_cast<XmlText*>(appendToTop(XmlText::create(this, text)));
}

XmlComment* XmlDocument::papComment(XmlStringRef text)
{
    return static_cast<XmlComment*>(appendToTop(XmlComment::create(this, text)));
}

XmlCDATA* XmlDocument::papCDATA(XmlStringRef text)
{
    return static_cast<XmlCDATA*>(appendToTop(XmlCDATA::create(this, text)));
}

XmlNode& XmlDocument::top()
{
    if (_stack.empty()) {
        ThrowException(XmlError("ERROR: top() called on empty stack."), __PRETTY_FUNCTION__, __LINE__);
    }
    return *_stack.back();
}

XmlNode& XmlDocument::pop()
{
    if (_stack.empty()) {
        ThrowException(XmlError("ERROR: pop() - XmlDocument stack is empty."), __PRETTY_FUNCTION__, __LINE__);
    }
    XmlNode* const node = _stack.back();
    _stack.pop_back();
    return *node;
}

XmlNode& XmlDocument::pop(XmlStringRef name)
{
    if (_stack.empty()) {
        ThrowException(XmlError("ERROR: pop(XmlStringRef) - XmlDocument stack is empty."), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    while (!_stack.empty()) {
        XmlNode* const node = _stack.back();
        _stack.pop_back();
        if (node->getNodeNameRef() == name) {
            return *node;
        }
    }
    ThrowException(XmlError("ERROR: pop(XmlStringRef) - matching node name not found"), __PRETTY_FUNCTION__,
                   __LINE__);
}

size_t XmlDocument::popAll()
{
    size_t const count = _stack.size();
    _stack.clear();
    return count;
}

// ---------------------------------------------------------------------------------------------------------------
// Loading

void XmlDocument::log(std::string const&) {}

void XmlDocument::load(File const& file)
{
    uint64_t const size = file.getSize();
    if (size > MAX_FILE_SIZE) {
        ThrowException(XmlError(fi18n("Unable to load XML file because it is too large (%1%)",
                                      ByteSize(size).toString(2, true))),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    FileStream stream(file, FileStream::Access(NativeFileBase::Read), FileStream::Creation(NativeFileBase::OpenExisting),
                      FileStream::Share(NativeFileBase::Shared));
    std::string text(size, '\0');
    // A read may return fewer bytes than asked: go on until all came or the file ends early.
    size_t got = 0;
    while (got < size) {
        size_t const n = stream.read(text.data() + got, size - got);
        if (n == 0) {
            break;
        }
        got += n;
    }
    stream.close(0);
    if (got < size) {
        ThrowException(IoError(fi18n("Unable to read XML file %1%: read %2% of %3% bytes", file.getPathnameString(),
                                     got, size),
                               "XmlDocument", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    load(std::move(text));
}

void XmlDocument::load(std::string text)
{
    _stack.clear();
    removeAllChildNodes();
    _buffer = std::move(text);
    std::string& buffer = _buffer;
    size_t const length = buffer.size();
    AttrNameSet names;
    NodeType state = TEXT;
    bool looking = true;
    // A byte order mark written by an editor is no text of the document.
    size_t i = buffer.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (i < length) {
        if (looking) {
            if (i + 2 >= length) {
                // One or two bytes left: line breaks and spaces end a document; the start of a tag there
                // means the document was cut off.
                std::string const tail = buffer.substr(i);
                if (tail.find('<') != std::string::npos) {
                    ThrowException(XmlParseError("Invalid XML Document - incomplete tag at the end: \"" + tail + "\""),
                                   __PRETTY_FUNCTION__, __LINE__);
                }
                if (documentWhiteSpaceOnly(tail)) {
                    break;
                }
                parseText(buffer, i);
            } else if (buffer[i] == '<') {
                char const next = buffer[i + 1];
                if (next == '!') {
                    state = buffer[i + 2] == '-' ? COMMENT : CDATA;
                    looking = false;
                } else if (next == '?') {
                    state = PROCESSING_INSTRUCTION;
                    looking = false;
                } else if (buffer[i + 2] == '>') {
                    ++i;
                    parseElement(buffer, i, names);
                } else {
                    state = ELEMENT;
                    looking = false;
                }
            } else {
                --i; // wraps below zero at the start; the increment below brings it back
                state = TEXT;
                looking = false;
            }
        } else {
            switch (state) {
            case ELEMENT:
                parseElement(buffer, i, names);
                break;
            case PROCESSING_INSTRUCTION:
                parsePI(buffer, i, names);
                break;
            case COMMENT:
                parseComment(buffer, i);
                break;
            case CDATA:
                parseCDATA(buffer, i);
                break;
            default:
                parseText(buffer, i);
                break;
            }
            looking = true;
        }
        ++i;
    }
    if (!_stack.empty()) {
        ThrowException(XmlParseError("Invalid XML Document - missing ending tags"), __PRETTY_FUNCTION__, __LINE__);
    }
}

void XmlDocument::parseText(std::string const& text, size_t& pos)
{
    size_t end = text.find('<', pos);
    if (end == std::string::npos) {
        end = text.size();
    }
    // Text beside the top-level nodes is no content of the document, and the writer's line breaks
    // would gather around it on every save and load. White space there is kept as the layout it is.
    std::string_view const raw(text.data() + pos, end - pos);
    if (_stack.empty() && !documentWhiteSpaceOnly(raw)) {
        ThrowException(XmlParseError("Invalid XML Document - text outside the root element: \""
                                     + std::string(raw.substr(0, EXCERPT)) + "\""),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    papText(decodeEntityReferences(const_cast<char*>(text.data()) + pos, end - pos));
    pos = end - 1;
}

void XmlDocument::parseName(std::string const& text, size_t& pos, XmlStringRef& name) const
{
    if (pos >= text.size()) {
        ThrowException(XmlNameError("Unable to parse node name"), __PRETTY_FUNCTION__, __LINE__);
    }
    if (!hasClass(text[pos], DOCUMENT_NAME_START)) {
        ThrowException(XmlNameError("ERROR: Invalid node name \"" + text.substr(pos, 10)
                                    + "\".  Names cannot begin with the character " + text[pos]),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    size_t const start = pos;
    while (pos < text.size() && hasClass(text[pos], DOCUMENT_NAME_CHAR)) {
        ++pos;
    }
    name = XmlStringRef(text.data() + start, pos - start);
}

void XmlDocument::parseElement(std::string& text, size_t& pos, AttrNameSet& names)
{
    size_t const length = text.size();
    auto const messageA = [&text] {
        ThrowException(XmlParseError("XML parsing error: \"" + text.substr(0, EXCERPT) + "\""), __PRETTY_FUNCTION__,
                       __LINE__);
    };
    XmlStringRef name;
    if (text[pos] != '/') {
        parseName(text, pos, name);
        if (pos >= length) {
            messageA();
        }
        XmlElement* const element = pushElement(name);
        if (_stack.size() > MAX_LOAD_DEPTH) {
            ThrowException(XmlParseError(fi18n("Invalid XML Document - elements nested deeper than %1% levels",
                                               MAX_LOAD_DEPTH)),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        size_t const end = parseAttributes(text, pos, *element, names);
        if (end == 0 || end >= length) {
            messageA();
        }
        pos = end;
        if (pos + 1 < length && text[pos] == '/' && text[pos + 1] == '>') {
            pop();
            ++pos;
        } else if (text[pos] != '>') {
            messageA();
        }
        return;
    }
    ++pos;
    size_t const tagStart = pos;
    parseName(text, pos, name);
    if (pos >= length) {
        ThrowException(XmlParseError("XML parsing error: \"" + text.substr(tagStart, EXCERPT) + "\""),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    size_t const close = text.find('>', pos);
    if (close == std::string::npos) {
        ThrowException(XmlParseError("Error processing element \"" + text.substr(0, EXCERPT) + "\""),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    XmlNode& popped = pop();
    if (popped.getNodeType() != ELEMENT) {
        ThrowException(XmlParseError("Ending tag (" + xmlToString(name) + ") found but element not on top of stack"),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    if (popped.getNodeNameRef() != name) {
        ThrowException(XmlParseError("Ending tag (" + xmlToString(name) + ") does not match starting tag ("
                                     + popped.getNodeName() + ")"),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    pos = close;
}

size_t XmlDocument::parseAttributes(std::string& text, size_t pos, XmlNode& node, AttrNameSet& names)
{
    names.clear();
    size_t const length = text.size();
    size_t i = pos;
    while (i < length) {
        if (hasClass(text[i], WHITE_SPACE)) {
            ++i;
            continue;
        }
        size_t const start = i;
        if (hasClass(text[start], TAG_END)) {
            return start;
        }
        if (!hasClass(text[start], DOCUMENT_NAME_START)) {
            ThrowException(XmlNameError("ERROR: Invalid attribute name \"" + text.substr(start, 10)
                                        + "\".  Names cannot begin with the character " + text[start]),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        while (i < length && hasClass(text[i], DOCUMENT_NAME_CHAR)) {
            ++i;
        }
        XmlStringRef const name(text.data() + start, i - start);
        while (i < length && hasClass(text[i], WHITE_SPACE)) {
            ++i;
        }
        if (i >= length || text[i] != '=') {
            ThrowException(XmlParseError("ERROR: Unexpected character found \"" + text.substr(i, 1)
                                         + "\" after attribute name \"" + xmlToString(name)
                                         + "\".  Looking for equal sign \"=\"."),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        ++i;
        while (i < length && hasClass(text[i], WHITE_SPACE)) {
            ++i;
        }
        if (i >= length || !hasClass(text[i], QUOTE)) {
            ThrowException(XmlParseError("ERROR: Unexpected character found \"" + text.substr(std::min(i, length), 1)
                                         + "\" after attribute name \"" + xmlToString(name)
                                         + "\".  Looking for single or double quote."),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        char const quote = text[i];
        size_t const valueStart = i + 1;
        size_t const close = text.find(quote, valueStart);
        if (close == std::string::npos) {
            return 0;
        }
        if (names.count(name) != 0) {
            ThrowException(XmlParseError("An attribute named '" + xmlToString(name)
                                         + "' already exists for the node named '" + node.getNodeName() + "'"),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        names.insert(name);
        XmlAttribute& attribute = node.createAttribute(name);
        attribute.setQuote(quote);
        attribute.setValue(decodeEntityReferences(text.data() + valueStart, close - valueStart));
        i = close + 1;
    }
    return length;
}

void XmlDocument::parsePI(std::string& text, size_t& pos, AttrNameSet& names)
{
    size_t const length = text.size();
    ++pos;
    XmlStringRef name;
    parseName(text, pos, name);
    if (pos >= length) {
        ThrowException(XmlParseError("Invalid Processing Instruction Tag"), __PRETTY_FUNCTION__, __LINE__);
    }
    XmlProcessingInstruction* const instruction = pushProcessingInstruction(name);
    size_t const end = parseAttributes(text, pos, *instruction, names);
    if (end == 0 || end + 1 >= length || text[end] != '?' || text[end + 1] != '>') {
        ThrowException(XmlParseError("Invalid Processing Instruction Tag"), __PRETTY_FUNCTION__, __LINE__);
    }
    pop();
    pos = end + 1;
}

void XmlDocument::parseComment(std::string const& text, size_t& pos)
{
    size_t const start = pos + 3;
    size_t const end = text.find("-->", start);
    if (end == std::string::npos) {
        ThrowException(XmlParseError("Missing comment ending tag --> here: " + text.substr(pos, EXCERPT)),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    papComment(XmlStringRef(text.data() + start, end - start));
    pos = end + 2;
}

void XmlDocument::parseCDATA(std::string const& text, size_t& pos)
{
    if (text.compare(pos, 8, "![CDATA[") != 0) {
        ThrowException(XmlParseError("Invalid start to <![CDATA[ section: <" + text.substr(pos, 8)),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    size_t const start = pos + 8;
    size_t const end = text.find("]]>", start);
    if (end == std::string::npos) {
        ThrowException(XmlParseError("Missing CDATA ending tag ']]>' here: " + text.substr(pos, EXCERPT)),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    papCDATA(XmlStringRef(text.data() + start, end - start));
    pos = end + 2;
}

} // namespace zt
