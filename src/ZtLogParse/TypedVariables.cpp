#include "ZtLogParse/TypedCaptures.h"
#include "ZtLogParse/TypedVariables.h"

#include "ZtLogParse/ContentException.h"
#include "ZtLogParse/ParseTraceLogger.h"
#include "ZtLogParse/VariableDefinition.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <algorithm>
#include <limits>
#include <ostream>
#include <sstream>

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

AbstractTypedVariable::AbstractTypedVariable(unsigned handles) : CaptureRecoder(handles) {}

AbstractTypedVariable::~AbstractTypedVariable() = default;

std::shared_ptr<AbstractTypedVariable> AbstractTypedVariable::clone() const
{
    return overridable() ? duplicate() : nullptr;
}

bool AbstractTypedVariable::operator<(AbstractTypedVariable const& other) const
{
    return precedes(m_order, other.m_order);
}

std::ostream& operator<<(std::ostream& os, AbstractTypedVariable const& format)
{
    return format.stream(os);
}

FormatTypeCollection::FormatTypeCollection(std::string name) : m_name(std::move(name)) {}

FormatTypeCollection::~FormatTypeCollection() = default;

void FormatTypeCollection::addFormatType(std::shared_ptr<AbstractTypedVariable> const& format, std::uint16_t order,
                                         std::uint32_t captureIndex)
{
    ZtAssert(nullptr != format);
    format->setOwner(m_name, CONTENT_TYPE);
    m_formats.push_back(Entry{format, format->requiresMatch(), captureIndex, order != 0 ? order : format->order()});
    if (order == 0)
        return;
    format->setOrder(order);
    std::stable_sort(m_formats.begin(), m_formats.end(), [](Entry const& a, Entry const& b) {
        return AbstractTypedVariable::precedes(a.m_order, b.m_order);
    });
}

TypedVariable::TypedVariable(std::string device, std::string name)
    : FormatTypeCollection(std::move(name)), m_device(std::move(device))
{
}

namespace {

void logTypedMatch(TypedVariable const& variable, CharRange const& value, bool matched,
                   AbstractTypedVariable const& format)
{
    auto* log = Log::get();
    if (!log || !log->isLogging("LogParse", LogLevel::Debug, false))
        return;
    std::ostringstream text;
    text << "Device '" << variable.device() << "' typed variable '" << variable.name() << "' has value '"
         << ParseTraceLogger::escape(value) << "'" << " that " << (matched ? "matched" : "does not match") << " the "
         << format;
    Log::log(LogLevel::Debug, "LogParse", text.str());
}

} // namespace

bool TypedVariable::match(CharRange& value, TypeCaptures& captures) const
{
    Ranges::trim(value);
    bool matched = false;
    bool required = true;
    for (auto const& entry : m_formats) {
        ZtAssert(nullptr != entry.m_format);
        required = entry.m_requireMatch;
        captures.m_mapped.reset();
        auto const before = captures.size();
        matched = entry.m_format->match(value, captures);
        logTypedMatch(*this, value, matched, *entry.m_format);
        if (!matched) {
            // A format that gave up half way must not leave fragments that become meta.
            captures.resize(before);
            continue;
        }
        if (captures.size() == before || !captures.back().isScanRequest())
            break;
    }
    return matched || !required;
}

DeviceTypedVariables::DeviceTypedVariables(std::string device) : m_device(std::move(device)) {}

void DeviceTypedVariables::addVarType(std::string const& name, std::shared_ptr<AbstractTypedVariable> const& format,
                                      std::uint16_t order)
{
    if (name.empty())
        return;
    ZtAssert(nullptr != format);
    auto found = m_variables.find(name);
    if (found == m_variables.end())
        found = m_variables.emplace(name, TypedVariable(m_device, name)).first;
    found->second.addFormatType(format, order, 0);
    format->setOwner(name, CONTENT_VAR);
}

TypedVariable const* DeviceTypedVariables::find(std::string_view name) const
{
    auto const found = m_variables.find(name);
    return found == m_variables.end() ? nullptr : &found->second;
}

bool DeviceTypedVariables::match(std::string_view name, CharRange& value, TypeCaptures& captures) const
{
    auto const* variable = find(name);
    return !variable || variable->match(value, captures);
}

namespace {

class SelectorTarget final : public SelectorSide {
public:
    using SelectorSide::SelectorSide;
    bool parseCapture(CharRange const& text, TypeCaptures& captures) const override
    {
        return resolveSelection(captures.m_selection.applyTarget(m_selector.id(), this, text), captures);
    }
};

class SelectorSource final : public SelectorSide {
public:
    using SelectorSide::SelectorSide;
    bool parseCapture(CharRange const& text, TypeCaptures& captures) const override
    {
        return resolveSelection(captures.m_selection.applySource(m_selector.id(), this, text), captures);
    }
};

} // namespace

SelectorSide::SelectorSide(MetaSelector const& selector) : AbstractTypedVariable(0), m_selector(selector) {}

SelectorSide::~SelectorSide() = default;

bool SelectorSide::match(CharRange const& value, TypeCaptures& captures) const
{
    return parseCapture(value, captures);
}

std::ostream& SelectorSide::stream(std::ostream& os) const
{
    return os << "meta Selector(" << m_selector.selectorName() << ")";
}

char const* SelectorSide::getTypeName() const
{
    return m_selector.selectorName().c_str();
}

bool SelectorSide::resolveSelection(SelectionCapture const* selection, TypeCaptures& captures) const
{
    if (!selection)
        return true;
    ZtAssert(selection->m_source && selection->m_target);
    return m_selector.completeSelection(*selection, captures);
}

MetaSelector::MetaSelector(std::uint16_t id, std::string const& name)
    : CaptureRecoder(1), FormatTypeCollection(name), m_id(id), m_target(std::make_shared<SelectorTarget>(*this)),
      m_source(std::make_shared<SelectorSource>(*this))
{
    setOwner(name, CONTENT_SELECTOR);
}

MetaSelector::~MetaSelector() = default;

void MetaSelector::setRequireMatch(bool require)
{
    m_target->setRequireMatch(require);
}

bool MetaSelector::completeSelection(SelectionCapture const& selection, TypeCaptures& captures) const
{
    bool matched = false;
    bool required = true;
    for (auto const& entry : m_formats) {
        required = entry.m_requireMatch;
        auto const before = captures.size();
        matched = entry.m_format->match(selection.m_targetText, captures);
        if (!matched) {
            captures.resize(before);
            continue;
        }
        // A capture index the loader never gave a handle selects nothing.
        matched = isValidCaptureIndex(entry.m_captureIndex) &&
                  recordCapture(selection.m_sourceText, entry.m_captureIndex, selection.m_sourceText, captures,
                                nullptr);
        break;
    }
    return matched || !required;
}

std::shared_ptr<MetaSelector> MetaSelectorMap::findSelector(std::string const& name) const
{
    auto const found = find(name);
    return found == end() ? nullptr : found->second;
}

std::shared_ptr<MetaSelector> MetaSelectorMap::reserveSelector(std::string const& name, std::uint16_t& nextId)
{
    if (auto found = find(name); found != end())
        return found->second;
    if (size() > std::numeric_limits<std::uint16_t>::max())
        ThrowException(ContentException(fi18n("Too many meta selectors in one device: %1%", name), "", 0),
                       __PRETTY_FUNCTION__, __LINE__);
    auto selector = std::make_shared<MetaSelector>(nextId++, name);
    emplace(name, selector);
    return selector;
}

} // namespace zt::lumivane
