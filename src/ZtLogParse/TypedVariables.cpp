#include "ZtLogParse/TypedCaptures.h"

#include "ZtLogParse/VariableDefinition.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <algorithm>

namespace zt::lumivane {

char const* contentTypeText(ContentType type)
{
    switch (type) {
    case CONTENT_VAR:
        return "var";
    case CONTENT_TYPE:
        return "type";
    case CONTENT_SELECTOR:
        return "selector";
    case CONTENT_SCANNED:
        return "scanned";
    default:
        return "";
    }
}

TypeCapture::~TypeCapture() = default;

Capture::Capture(char const* owner, char const* key, std::uint32_t index, std::uint32_t metaId, CharRange const& text)
    : m_owner(owner), m_text(text), m_captureIndex(index), m_key(key), m_metaId(metaId)
{
}

Capture::Capture(char const* owner, char const* key, std::uint32_t index, std::uint32_t metaId,
                 std::shared_ptr<std::string> text)
    : m_owner(owner), m_ownText(std::move(text)), m_captureIndex(index), m_key(key), m_metaId(metaId)
{
    m_text = Ranges::makeCharRange(*m_ownText);
}

Capture::Capture(char const* owner, char const* key, std::uint32_t index, std::uint32_t metaId, CharRange const& text,
                 Variant const& value)
    : m_owner(owner), m_text(text), m_value(value), m_captureIndex(index), m_key(key), m_metaId(metaId)
{
}

Capture::Capture(char const* owner, std::uint32_t index, std::uint32_t metaId, CharRange const& text, ScannerType scanner)
    : m_owner(owner), m_text(text), m_captureIndex(index), m_metaId(metaId), m_scanner(scanner)
{
}

void Capture::populateVariantString()
{
    if (!isVariant() || !m_text.empty())
        return;
    m_ownText = std::make_shared<std::string>(as<std::string>(m_value));
    m_text = CharRange(m_ownText->data(), m_ownText->data() + m_ownText->size());
}

SelectionCapture& SelectionState::findCapture(std::uint16_t id, bool source)
{
    for (auto& capture : *this)
        if (capture.m_id == id && (source ? !capture.m_source : !capture.m_target))
            return capture;
    auto& added = emplace_back();
    added.m_id = id;
    return added;
}

SelectionCapture const* SelectionState::applySource(std::uint16_t id, SelectorSide const* side, CharRange const& text)
{
    auto& capture = findCapture(id, true);
    capture.m_source = side;
    capture.m_sourceText = text;
    return capture.outstanding() ? nullptr : &capture;
}

SelectionCapture const* SelectionState::applyTarget(std::uint16_t id, SelectorSide const* side, CharRange const& text)
{
    auto& capture = findCapture(id, false);
    capture.m_target = side;
    capture.m_targetText = text;
    return capture.outstanding() ? nullptr : &capture;
}

CaptureIndexMapping::Node::~Node() = default;

std::string const& CaptureIndexMapping::Node::keyName() const
{
    ZtAssert(m_pName);
    return m_pName->first;
}

CaptureIndexMapping::CaptureIndexMapping(CaptureIndexMapping const& other)
{
    for (auto const& [key, index] : other.m_entries)
        insert(key, index);
}

CaptureIndexMapping::~CaptureIndexMapping() = default;

void CaptureIndexMapping::insert(std::string const& key, std::uint32_t index)
{
    if (index == 0 || key.empty())
        return;
    Node* node = &m_root;
    for (char c : key) {
        auto& child = node->m_children[static_cast<unsigned char>(c)];
        if (!child)
            child = std::make_unique<Node>(c);
        node = child.get();
    }
    if (node->m_index != 0)
        Log::log(LogLevel::Debug, "LogParse",
                 fi18n("Overriding capture index from `%1%` to `%2%` for structured data key: `%3%`", node->m_index,
                       index, key));
    m_entries.emplace_back(key, index);
    node->m_index = index;
    node->m_pName = &m_entries.back();
}

CaptureIndexMapping::Node const* CaptureIndexMapping::search(Node const* start, CharRange const& name) const
{
    Node const* node = start ? start : &m_root;
    auto step = [&node](char c) {
        node = node->next(c);
        return node != nullptr;
    };
    for (char c : name) {
        bool const ok = c == '/' ? step('~') && step('1') : c == '~' ? step('~') && step('0') : step(c);
        if (!ok)
            return nullptr;
    }
    return node;
}

CaptureIndexMapping::Node const* CaptureIndexMapping::search(Node const* start, std::string const& name) const
{
    return search(start, CharRange(name.data(), name.data() + name.size()));
}

CaptureIndexMapping::Node const* CaptureIndexMapping::searchSeparator(Node const* start, char c) const
{
    return (start ? start : &m_root)->next(c);
}

void MappedParsingState::start()
{
    push_back(nullptr);
    m_size.push_back(size());
}

void MappedParsingState::finish()
{
    ZtAssert(m_size.size());
    resize(m_size.back() - 1);
    m_size.pop_back();
}

CaptureIndexMapping::Node const* MappedParsingState::current() const
{
    ZtAssert(!empty());
    return back();
}

std::size_t MappedParsingState::count() const
{
    return m_size.empty() ? size() : size() - m_size.back();
}

void TypeCaptures::clear()
{
    std::vector<Capture>::clear();
    m_mapped.reset();
    m_selection.reset();
    m_depth = 0;
    m_lastParseId = 0;
    m_parseId = 0;
}

TZVariant const& TypeCaptures::timeZoneOffset() const
{
    static TZVariant const defaultZone;
    return m_timeZone ? *m_timeZone : defaultZone;
}

CaptureRecoder::CaptureRecoder(unsigned handles) : m_handles(handles) {}

CaptureRecoder::~CaptureRecoder() = default;

void CaptureRecoder::setOwner(std::string const& name, ContentType type)
{
    m_contentType = type;
    if (m_owner.empty() || overridable())
        m_owner = name;
}

void CaptureRecoder::registerVariableCapture(std::uint32_t index, VariableType const* variable)
{
    if (variable && isValidCaptureIndex(index))
        m_handles[index].m_meta = CaptureHandle::TableMapRef{variable->key, variable->index};
}

void CaptureRecoder::registerStaticCapture(std::uint32_t index, VariableType const* variable, std::string const& value)
{
    if (!variable || !isValidCaptureIndex(index))
        return;
    m_handles[index].m_staticMeta = CaptureHandle::TableMapRef{variable->key, variable->index};
    m_handles[index].m_staticValue = std::make_shared<std::string>(value);
}

void CaptureRecoder::registerTypeCapture(std::uint32_t index, TypeCapture const* type, bool required,
                                         CaptureType captureType)
{
    if (!type || !isValidCaptureIndex(index))
        return;
    auto& handle = m_handles[index];
    handle.m_typeCapture = type;
    handle.m_required = required;
    handle.m_captureType = captureType;
}

void CaptureRecoder::unregisterCapture(std::uint32_t index)
{
    if (isValidCaptureIndex(index))
        m_handles[index].reset();
}

bool CaptureRecoder::recordCapture(CharRange const& input, std::uint32_t index, CharRange const& text,
                                   TypeCaptures& captures, char const* key) const
{
    return record(input, key, index, text, nullptr, nullptr, captures);
}

bool CaptureRecoder::recordCapture(CharRange const& input, std::uint32_t index, CharRange const& text,
                                   Variant const& value, TypeCaptures& captures, char const* key) const
{
    return record(input, key, index, text, &value, nullptr, captures);
}

bool CaptureRecoder::recordCapture(std::uint32_t index, std::shared_ptr<std::string> const& text,
                                   TypeCaptures& captures, char const* key) const
{
    if (!text)
        return true;
    return record(CharRange(), key, index, CharRange(), nullptr, &text, captures);
}

bool CaptureRecoder::record(CharRange const& input, char const* key, std::uint32_t index, CharRange const& text,
                            Variant const* value, std::shared_ptr<std::string> const* made,
                            TypeCaptures& captures) const
{
    ZtAssert(isValidCaptureIndex(index));
    bool ok = true;
    bool required = false;
    auto const& handle = m_handles[index];
    if (!handle.hasCapture())
        return true;
    auto finish = [&](Capture& capture) {
        Ranges::trim(capture.m_text);
        capture.m_input = input;
        capture.m_parseId = captures.getParseId();
        capture.m_contentType = m_contentType;
    };
    if (handle.hasStaticCapture() && !text.empty())
        finish(captures.emplace_back(owner(), key, index, handle.m_staticMeta.m_id, handle.m_staticValue));
    auto const metaId = handle.m_meta.m_id;
    if (value && value->format() != ztUndefined)
        finish(captures.emplace_back(owner(), key, index, metaId, text, *value));
    else if (made)
        finish(captures.emplace_back(owner(), key, index, metaId, *made));
    else
        finish(captures.emplace_back(owner(), key, index, metaId, text));
    if (!handle.hasTypeCapture())
        return ok || !required;
    ok = false;
    required = handle.m_required;
    auto const n = captures.size();
    captures.back().populateVariantString();
    if (!captures.back().m_text.empty()) {
        auto const depth = captures.m_depth++;
        if (depth < MAX_DEPTH) {
            auto const parent = captures.getParseId();
            auto const child = captures.getNextParseId();
            captures[n - 1].m_childParseId = child;
            captures[n - 1].m_handle = &handle;
            CharRange const fragment = captures[n - 1].m_text;
            try {
                ok = handle.m_typeCapture->parseCapture(fragment, captures);
            } catch (std::exception const& e) {
                Log::log(LogLevel::Warning, "LogParse", fi18n("Failed to parse capture index: `%1%`, %2%", index, e.what()));
                ok = false;
            }
            captures.restoreParseId(parent);
        } else {
            ok = true;
            Log::log(LogLevel::Warning, "LogParse",
                     fi18n("Nested parsing depth maximum exceeded. Skipping DataType parsing for capture index: `%1%`",
                           index));
        }
        --captures.m_depth;
    }
    if (!ok)
        captures.resize(handle.hasMetaCapture() ? n : n - 1);
    return ok || !required;
}

} // namespace zt::lumivane
