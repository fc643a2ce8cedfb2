#pragma once

// Fragments of captured values. Typed variables, data types and selectors cut a variable's text into
// fragments and file each one that matters as a Capture of the parse; a CaptureRecoder decides at
// load time, per capture index, what a fragment becomes (a meta value, a static value beside it, the
// input of a nested type). The key-path trie maps structured-data keys to capture indexes.

#include "ZtLogParse/Ranges.h"
#include "ZtLogParse/TZVariant.h"

#include "ZtUtils/Values/Variant.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace zt::lumivane {

class VariableType;
class TypeCaptures;
class SelectorSide;

enum ContentType : std::uint32_t { CONTENT_NONE = 0, CONTENT_VAR = 1, CONTENT_TYPE = 2, CONTENT_SELECTOR = 3, CONTENT_SCANNED = 4 };
// "var", "type", "selector", "scanned"; empty for none.
char const* contentTypeText(ContentType type);

enum CaptureType : std::uint32_t { CAPTURE_NONE = 0, CAPTURE_DATATYPE = 2, CAPTURE_SOURCE = 3, CAPTURE_TARGET = 4 };

// Which post-session scanner a scan request asks for; defined with the scanners. Value 9 is no
// request.
enum class ScannerType : std::uint32_t;
inline constexpr ScannerType NO_SCAN = static_cast<ScannerType>(9);

// Anything that parses a captured fragment again.
class TypeCapture {
public:
    virtual ~TypeCapture();
    virtual bool parseCapture(CharRange const& text, TypeCaptures& captures) const = 0;
    virtual char const* getTypeName() const = 0;
};

struct CaptureHandle {
    struct TableMapRef {
        std::string m_name;
        std::uint32_t m_id = 0;
    };

    bool hasMetaCapture() const { return m_meta.m_id != 0; }
    bool hasTypeCapture() const { return m_typeCapture != nullptr; }
    bool hasStaticCapture() const { return m_staticMeta.m_id != 0 && m_staticValue; }
    bool hasCapture() const { return hasMetaCapture() || hasTypeCapture() || hasStaticCapture(); }
    char const* typeName() const { return m_typeCapture ? m_typeCapture->getTypeName() : nullptr; }
    void reset() { *this = CaptureHandle(); }

    TableMapRef m_meta;
    TableMapRef m_staticMeta;
    std::shared_ptr<std::string> m_staticValue;
    TypeCapture const* m_typeCapture = nullptr;
    bool m_required = true;
    CaptureType m_captureType = CAPTURE_NONE;
};

class Capture {
public:
    Capture() = default;
    Capture(char const* owner, char const* key, std::uint32_t index, std::uint32_t metaId, CharRange const& text);
    Capture(char const* owner, char const* key, std::uint32_t index, std::uint32_t metaId,
            std::shared_ptr<std::string> text);
    Capture(char const* owner, char const* key, std::uint32_t index, std::uint32_t metaId, CharRange const& text,
            Variant const& value);
    Capture(char const* owner, std::uint32_t index, std::uint32_t metaId, CharRange const& text, ScannerType scanner);

    bool isScanRequest() const { return m_scanner != NO_SCAN; }
    bool isVariant() const { return m_value.format() != ztUndefined; }
    bool isSource() const { return m_handle && m_handle->m_captureType == CAPTURE_SOURCE; }
    bool isTarget() const { return m_handle && m_handle->m_captureType == CAPTURE_TARGET; }
    char const* typeName() const { return m_handle ? m_handle->typeName() : nullptr; }
    // A typed value without text gets its text form.
    void populateVariantString();

    CharRange m_input;
    char const* m_owner = nullptr;
    std::uint64_t m_parseId = 0;
    ContentType m_contentType = CONTENT_NONE;
    CharRange m_text;
    std::shared_ptr<std::string> m_ownText;
    Variant m_value;
    std::uint32_t m_captureIndex = 0;
    char const* m_key = nullptr;
    CaptureHandle const* m_handle = nullptr;
    std::uint64_t m_childParseId = 0;
    std::uint32_t m_metaId = 0;
    ScannerType m_scanner = NO_SCAN;
};

struct SelectionCapture {
    bool outstanding() const { return !m_source || !m_target; }

    std::uint16_t m_id = 0;
    SelectorSide const* m_source = nullptr;
    SelectorSide const* m_target = nullptr;
    CharRange m_sourceText;
    CharRange m_targetText;
};

class SelectionState : public std::vector<SelectionCapture> {
public:
    SelectionCapture& findCapture(std::uint16_t id, bool source);
    // The completed pairing, or null while a side is missing.
    SelectionCapture const* applySource(std::uint16_t id, SelectorSide const* side, CharRange const& text);
    SelectionCapture const* applyTarget(std::uint16_t id, SelectorSide const* side, CharRange const& text);
    void reset() { clear(); }
};

// A trie from structured-data key paths (JSON-Pointer form) to capture indexes. Each node has one
// child slot per byte value, indexed as unsigned, so bytes of 128 and above have slots of their own.
class CaptureIndexMapping {
public:
    class Node {
    public:
        explicit Node(char c = 0) : m_char(c) {}
        virtual ~Node();

        bool isLeaf() const { return m_index != 0; }
        std::uint32_t captureIndex() const { return m_index; }
        Node const* next(char c) const { return m_children[static_cast<unsigned char>(c)].get(); }
        std::string const& keyName() const;

    private:
        friend class CaptureIndexMapping;
        char m_char;
        std::array<std::unique_ptr<Node>, 256> m_children;
        std::uint32_t m_index = 0;
        std::pair<std::string, std::uint32_t> const* m_pName = nullptr;
    };

    CaptureIndexMapping() = default;
    CaptureIndexMapping(CaptureIndexMapping const& other);
    CaptureIndexMapping& operator=(CaptureIndexMapping const&) = delete;
    virtual ~CaptureIndexMapping();

    void insert(std::string const& key, std::uint32_t index);
    // From the start node (the root when null); '/' and '~' in the name step through "~1" and "~0".
    Node const* search(Node const* start, CharRange const& name) const;
    Node const* search(Node const* start, std::string const& name) const;
    Node const* searchSeparator(Node const* start, char c) const;

private:
    Node m_root;
    std::list<std::pair<std::string, std::uint32_t>> m_entries;
};

class MappedParsingState : public std::vector<CaptureIndexMapping::Node const*> {
public:
    void start();
    void finish();
    void push(CaptureIndexMapping::Node const* node) { push_back(node); }
    void pop() { pop_back(); }
    CaptureIndexMapping::Node const* current() const;
    std::size_t count() const;
    void reset()
    {
        clear();
        m_size.clear();
    }

private:
    std::vector<std::size_t> m_size;
};

class TypeCaptures : public std::vector<Capture> {
public:
    std::uint64_t getParseId() const { return m_parseId; }
    std::uint64_t getNextParseId() { return m_parseId = ++m_lastParseId; }
    void restoreParseId(std::uint64_t id) { m_parseId = id; }
    void clear();
    void setTimeZoneOffset(TZVariant const& zone) { m_timeZone = &zone; }
    void resetTimeZoneOffset() { m_timeZone = nullptr; }
    TZVariant const& timeZoneOffset() const;

    MappedParsingState m_mapped;
    std::uint32_t m_depth = 0;
    std::uint64_t m_lastParseId = 0;
    std::uint64_t m_parseId = 0;
    SelectionState m_selection;
    TZVariant const* m_timeZone = nullptr;
};

class CaptureRecoder {
public:
    static constexpr std::uint32_t MAX_DEPTH = 10;

    explicit CaptureRecoder(unsigned handles);
    virtual ~CaptureRecoder();
    virtual bool overridable() const { return false; }

    void addCaptureHandles(unsigned count) { m_handles.resize(m_handles.size() + count); }
    std::size_t captureHandleCount() const { return m_handles.size(); }
    bool isValidCaptureIndex(std::uint32_t index) const { return index < m_handles.size(); }
    char const* owner() const { return m_owner.c_str(); }
    void setOwner(std::string const& name, ContentType type);
    CaptureHandle const& handle(std::uint32_t index) const { return m_handles.at(index); }

    void registerVariableCapture(std::uint32_t index, VariableType const* variable);
    void registerStaticCapture(std::uint32_t index, VariableType const* variable, std::string const& value);
    void registerTypeCapture(std::uint32_t index, TypeCapture const* type, bool required, CaptureType captureType);
    void unregisterCapture(std::uint32_t index);

    bool recordCapture(CharRange const& input, std::uint32_t index, CharRange const& text, TypeCaptures& captures,
                       char const* key) const;
    bool recordCapture(CharRange const& input, std::uint32_t index, CharRange const& text, Variant const& value,
                       TypeCaptures& captures, char const* key) const;
    bool recordCapture(std::uint32_t index, std::shared_ptr<std::string> const& text, TypeCaptures& captures,
                       char const* key) const;

protected:
    std::vector<CaptureHandle> m_handles;
    std::string m_owner;
    ContentType m_contentType = CONTENT_NONE;

private:
    bool record(CharRange const& input, char const* key, std::uint32_t index, CharRange const& text,
                Variant const* value, std::shared_ptr<std::string> const* made, TypeCaptures& captures) const;
};

} // namespace zt::lumivane
