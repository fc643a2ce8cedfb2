#pragma once

// The XML document model: a tree of nodes that all live in one memory pool owned by their document. Names and
// values are XmlStringRef references (into the loaded text, the pool, or memory the caller keeps alive); strings
// handed in as std::string are copied into the pool. A node is never freed on its own: removing it runs its
// destructor, and its memory returns when the document's pool is reset or the document is destroyed.
// A document and its nodes belong to one thread at a time.

#include "ZtUtils/Xml/XmlError.h"
#include "ZtUtils/Xml/XmlFwd.h"

#include <boost/iterator/iterator_facade.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace zt {

namespace detail {

// A singly linked list of nodes threaded through their sibling pointers, with a cached count and last node:
// the children or attributes of one owner (document, element or processing instruction).
class XmlNodes {
public:
    using size_type = uint32_t;
    static constexpr size_type npos = 0xFFFFFFFF;

    template <typename Node>
    class BasicIterator
        : public boost::iterator_facade<BasicIterator<Node>, Node, boost::forward_traversal_tag, Node&> {
    public:
        BasicIterator() = default;
        explicit BasicIterator(Node* node) : _node(node) {}
        Node* get() const { return _node; }

    private:
        friend class boost::iterator_core_access;
        void increment();
        bool equal(BasicIterator const& other) const { return _node == other._node; }
        Node& dereference() const;

        Node* _node = nullptr;
    };
    using iterator = BasicIterator<XmlNode>;

    XmlNodes() = default;
    ~XmlNodes() { removeAll(); }
    XmlNodes(XmlNodes const&) = delete;
    XmlNodes& operator=(XmlNodes const&) = delete;

    iterator begin() const { return iterator(_first); }
    iterator end() const { return iterator(); }
    size_type size() const { return _count; }
    XmlNode* first() const { return _first; }
    XmlNode* last() const { return _last; }

    XmlNode* append(XmlNode* owner, UniqueXmlNodePtr node);
    XmlNode* insert(XmlNode* owner, size_type pos, UniqueXmlNodePtr node);
    size_type position(XmlNode const* node) const;
    XmlNode* getNode(XmlStringRef const& name) const;
    size_type getNodePos(XmlStringRef const& name) const;
    XmlNode* at(size_type pos) const;
    void remove(XmlNode* node);
    void removeAt(size_type pos);
    void removeAll();
    size_t removeByType(uint32_t type);
    size_t removeElementsByName(XmlStringRef const& name);
    XmlNodeList getNodes() const;
    void makeClone(XmlDocument* doc, XmlNode* owner, XmlNodes const& source);

    static XmlNodeList nodesByType(XmlNode const* owner, uint32_t type, size_type levels);
    static XmlNodeList elementsByName(XmlNode const* owner, XmlStringRef const& name, size_type levels);
    static XmlElement* firstElementByName(XmlNode const* owner, XmlStringRef const& name, size_type levels);

private:
    void checkNewMember(XmlNode* owner, XmlNode* node) const;
    void unlink(XmlNode* previous, XmlNode* node);

    XmlNode* _first = nullptr;
    XmlNode* _last = nullptr;
    size_type _count = 0;
};

} // namespace detail

class XmlNode {
public:
    using size_type = uint32_t;

    enum NodeType : uint32_t {
        DOCUMENT = 0,
        ELEMENT = 1,
        ATTRIBUTE = 2,
        PROCESSING_INSTRUCTION = 3,
        TEXT = 4,
        COMMENT = 5,
        CDATA = 6,
    };

    // The position queries' answer for "no such position".
    static constexpr size_type npos = 0xFFFFFFFF;
    // No depth limit for the searches.
    static constexpr size_type MAX_DEPTH = 0xFFFFFFFF;

    // Character classes by byte value: 0x01 name start, 0x02 name character, 0x04 quote, 0x08 white space,
    // 0x10 tag end.
    static unsigned char const NAME_CHARS[256];

    virtual ~XmlNode();
    XmlNode(XmlNode const&) = delete;
    XmlNode& operator=(XmlNode const&) = delete;

    // A deep copy allocated in `doc`'s pool, without parent.
    virtual UniqueXmlNodePtr clone(XmlDocument* doc) const = 0;

    virtual XmlNode* appendChild(UniqueXmlNodePtr node);
    // At position pos (0 = first); at or beyond the end appends.
    virtual XmlNode* insertBefore(size_type pos, UniqueXmlNodePtr node);
    // In front of `before`, or at the end when it is not a child.
    virtual XmlNode* insertBefore(UniqueXmlNodePtr node, XmlNodePtr before);
    // Unlinks and destroys the child; null does nothing; a node that is no child throws.
    virtual void removeChild(XmlNodePtr child);
    virtual void removeChild(size_type pos);
    virtual void removeAllChildNodes();
    virtual size_type getChildNodePos(XmlNodePtr child) const;
    virtual XmlNodeList getChildNodes() const;
    virtual size_type getChildCount() const;
    // Null when pos is at or beyond the count.
    virtual XmlNode* getChildNode(size_type pos) const;
    virtual XmlNode* getFirstChild() const;

    // The searches examine `levels` levels below the node (1: the children only; 0 finds nothing).
    virtual XmlNodeList getNodesByType(NodeType type, size_type levels);
    virtual XmlElement* getElementByTagName(XmlStringRef const& name, size_type levels) const;
    virtual XmlNodeList getElementsByTagName(XmlStringRef const& name, size_type levels) const;
    // Removes every element of that name below the node, at any depth; returns how many (nested ones uncounted).
    virtual size_t removeElementsByTagName(XmlStringRef name);
    virtual size_t removeNodesByType(NodeType type);

    // The name must not be present yet (asserted). The name is referenced, not copied.
    virtual XmlAttribute& createAttribute(XmlStringRef const& name);
    virtual XmlAttribute* getAttribute(XmlStringRef const& name) const;
    // The value when present and not empty, else `defaultValue`; an absent attribute throws when required.
    virtual std::string getAttributeValue(XmlStringRef const& name, std::string const& defaultValue,
                                          bool required) const;
    virtual bool hasAttribute(XmlStringRef const& name) const;
    virtual void removeAttribute(XmlStringRef const& name);
    virtual void removeAllAttributeNodes();
    virtual size_type getAttributeCount() const;
    virtual XmlAttributeList getAttributeNodes() const;

    virtual std::string getValue() const;
    virtual void setValue(std::string const& text);
    virtual void setValue(char const* text);
    virtual void setValue(XmlStringRef text);

    // Indented (indent >= 0: TABs and a line break per node) or compact (indent < 0). With outer false only
    // the node's content is written.
    virtual void xml(std::ostream& out, short indent, bool outer) const = 0;
    // The same text, appended to `out`.
    virtual void xml(std::string& out, short indent, bool outer) const = 0;

    NodeType getNodeType() const { return _type; }
    std::string getNodeName() const { return std::string(_name.data(), _name.size()); }
    XmlStringRef getNodeNameRef() const { return _name; }
    XmlNode* getParent() const { return _parent; }
    XmlNode* getNextSibling() const { return _nextSibling; }
    XmlDocument* getDocument() const { return _doc; }

    // Copies the text into the document's pool; an empty text gives the empty reference.
    XmlStringRef createXmlStringRef(std::string const& text) const;
    XmlStringRef createXmlStringRef(XmlStringRef text) const;

    XmlAttribute& createAttribute(std::string const& name);
    XmlAttribute& createAttribute(char const* name);

    // Typed values of getValue(); a text that is not exactly a number of the type throws zt::ArgumentError.
    uint16_t getUInt16() const;
    int32_t getInt32() const;
    uint32_t getUInt32() const;
    int64_t getInt64() const;
    uint64_t getUInt64() const;
    double getFloat64() const;

    void setValue(short value);
    void setValue(unsigned short value);
    void setValue(int value);
    void setValue(unsigned int value);
    void setValue(long value);
    void setValue(unsigned long value);
    void setValue(double value, int precision);
    void setValue(float value, int precision);

    XmlNode& operator=(std::string const& text);
    XmlNode& operator=(char const* text);

    // The node a path names ("/a/b[@id=2]/c", "../x", "@name"), or null.
    XmlNode* select(XmlStringRef path) const;

    void insertIndent(std::ostream& out, short n) const;

    static bool isNameValid(XmlStringRef const& name, bool throwOnError);
    static void validateName(XmlStringRef const& name);
    // The text escaped for writing; `quote` is the enclosing quote of an attribute value, or 0 for text.
    static std::string encodeEntityReferences(XmlStringRef const& text, char quote);
    // Decodes references in place and returns the decoded text (same start, never longer).
    static XmlStringRef decodeEntityReferences(char* data, size_t length);

    static std::string convertIntegerValue(short value);
    static std::string convertIntegerValue(unsigned short value);
    static std::string convertIntegerValue(int value);
    static std::string convertIntegerValue(unsigned int value);
    static std::string convertIntegerValue(long value);
    static std::string convertIntegerValue(unsigned long value);
    static std::string convertValue(double value, int precision);
    static std::string convertValue(float value, int precision);

protected:
    XmlNode(XmlDocument* doc, NodeType type, XmlStringRef name);

    // Allocates and constructs a node of class T in the document's pool.
    template <typename T, typename... Args>
    static UniqueXmlPtr<T> construct(XmlDocument* doc, Args&&... args);
    static void destroyNode(XmlNode* node);
    // The text copied into `doc`'s pool (the empty reference for an empty text).
    static XmlStringRef copyInto(XmlDocument* doc, XmlStringRef text);
    // A text of this node as a copy in `doc` needs it: the same reference in the own document, else a copy.
    XmlStringRef textFor(XmlDocument* doc, XmlStringRef text) const { return doc == _doc ? text : copyInto(doc, text); }

    // Calls xml(std::ostream&) on a classic-locale string stream and appends the text.
    void appendXml(std::string& out, short indent, bool outer) const;

    bool destroyed = false;
    XmlStringRef _name;
    NodeType _type;
    XmlNode* _nextSibling = nullptr;
    XmlNode* _parent = nullptr;
    XmlDocument* _doc = nullptr;

private:
    friend class detail::XmlNodes;
    friend class XmlDocument;

    template <typename T>
    T convertValueTo(char const* typeName) const;
};

} // namespace zt
