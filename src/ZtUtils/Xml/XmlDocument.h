#pragma once

// An XML document: the root of a node tree and the owner of the memory pool that holds every node and copied
// string of that tree. It is filled by loading XML text (the parser keeps the text and decodes it in place, so
// names and values refer into it) or through the build stack: push an element, add to the top, pop.

#include "ZtUtils/FastMemoryPools.h"
#include "ZtUtils/FastSingleItemAllocator.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlElement.h"
#include "ZtUtils/Xml/XmlNode.h"
#include "ZtUtils/Xml/XmlText.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zt {

class File;

class XmlDocument : public XmlNode {
public:
    // Attribute names seen in the tag being parsed.
    using AttrNameSet = std::set<XmlStringRef, std::less<XmlStringRef>, ZtFastSingleAllocator<XmlStringRef, 256, false>>;

    // Files above this size are refused before they are read.
    static constexpr uint64_t MAX_FILE_SIZE = 0x40000000;
    // Loading refuses elements nested deeper than this: the model's destructors, writer and searches recurse.
    static constexpr size_t MAX_LOAD_DEPTH = 1024;

    static std::unique_ptr<XmlDocument> create();

    XmlDocument();
    // A deep copy sharing no memory with `other`; the build stack and the loaded text are not copied.
    XmlDocument(XmlDocument const& other);
    XmlDocument& operator=(XmlDocument const&) = delete;
    ~XmlDocument() override;

    std::unique_ptr<XmlDocument> clone() const;
    // A new heap document equal to this one; the argument is ignored.
    UniqueXmlNodePtr clone(XmlDocument* doc) const override;

    // The first top-level element, or null.
    XmlElement* getDocumentElement() const;
    FastMemPool<char> const& getAllocator() const { return _pool; }

    XmlNode* appendChild(UniqueXmlNodePtr node) override;
    XmlNode* insertBefore(size_type pos, UniqueXmlNodePtr node) override;
    XmlNode* insertBefore(UniqueXmlNodePtr node, XmlNodePtr before) override;
    void removeChild(XmlNodePtr child) override;
    void removeChild(size_type pos) override;
    // Also resets the pool: every node and copied string of the document becomes invalid. The build stack
    // must be empty.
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

    std::string getValue() const override;

    void xml(std::ostream& out, short indent, bool outer) const override;
    void xml(std::string& out, short indent, bool outer) const override;

    // Loading replaces the whole tree (nodes of an earlier tree must not be used afterwards). A failed load
    // throws XmlParseError, XmlNameError or XmlError; the document can then only be loaded again or destroyed.
    void load(File const& file);
    void load(std::string text);
    template <typename Iterator>
    void load(Iterator first, Iterator last)
    {
        load(std::string(first, last));
    }
    void log(std::string const& message);

    // The build stack: push appends a node to the top (or to the document when the stack is empty) and makes it
    // the top; pap appends without pushing; pop closes. Reference forms reference their text, std::string forms
    // copy it into the pool.
    XmlElement* pushElement(XmlStringRef name);
    XmlElement* pushElement(std::string const& name);
    XmlElement* pushElement(char const* name);
    XmlComment* pushComment(XmlStringRef text);
    XmlComment* pushComment(std::string const& text);
    XmlComment* pushComment(char const* text);
    XmlProcessingInstruction* pushProcessingInstruction(XmlStringRef name);
    XmlProcessingInstruction* pushProcessingInstruction(char const* name);
    XmlCDATA* pushCDATA(XmlStringRef text);
    XmlCDATA* pushCDATA(std::string const& text);
    XmlCDATA* pushCDATA(char const* text);
    XmlElement* papElement(XmlStringRef name);
    XmlElement* papElement(char const* name);
    XmlText* papText(XmlStringRef text);
    XmlComment* papComment(XmlStringRef text);
    XmlCDATA* papCDATA(XmlStringRef text);

    XmlNode& top();
    XmlNode& pop();
    // Pops up to and including the nearest node of that name.
    XmlNode& pop(XmlStringRef name);
    size_t popAll();
    size_t stackSize() const { return _stack.size(); }

private:
    friend class XmlNode;

    XmlNode* appendToTop(UniqueXmlNodePtr node);
    template <typename T>
    T* push(UniqueXmlPtr<T> node);

    void parseText(std::string const& text, size_t& pos);
    void parseName(std::string const& text, size_t& pos, XmlStringRef& name) const;
    void parseElement(std::string& text, size_t& pos, AttrNameSet& names);
    size_t parseAttributes(std::string& text, size_t pos, XmlNode& node, AttrNameSet& names);
    void parsePI(std::string& text, size_t& pos, AttrNameSet& names);
    void parseComment(std::string const& text, size_t& pos);
    void parseCDATA(std::string const& text, size_t& pos);

    std::vector<XmlNode*> _stack;
    FastMemPool<char> _pool;
    uint64_t _nodeCount = 0;
    detail::XmlNodes _children;
    std::string _buffer;
};

template <typename T, typename... Args>
UniqueXmlPtr<T> XmlNode::construct(XmlDocument* doc, Args&&... args)
{
    void* const memory = FastMemPool<T>(doc->getAllocator()).allocate(1);
    return UniqueXmlPtr<T>(new (memory) T(doc, std::forward<Args>(args)...), &XmlNode::destroyNode);
}

} // namespace zt
