// The meta registry, meta insertion with its scrubbing, and meta callbacks.

#include "ZtParse/ParserManager.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtData/Rules/TokenValues.h"
#include "ZtParse/MetaScrub.h"
#include "ZtParse/Parser.h"
#include "ZtParse/PostParser.h"
#include "ZtParse/TokenParser.h"
#include "ZtUtils/Threads/MemPageCollection.h"

#include <algorithm>
#include <cstring>

namespace zt {

namespace {

[[noreturn]] void throwInvalidHandle(uint32_t handle, char const* function, int line)
{
    ThrowException(LogicError(fi18n("Invalid handle: %1%", handle), "", 0), function, line);
}

/// Whether an item of this size begins a page of the collection.
bool opensPage(MemPageCollectionV<Meta> const& metas, uint32_t size)
{
    return metas.pageCount() == 0 || (*(metas.page_end() - 1))->empty() || !metas.fitsLastPage(size);
}

Meta sessionIdItem(SessionData const& session)
{
    Variant id;
    id.setUInt64(session.id);
    return Meta(0, "sessionid", session.id, id, 0);
}

} // namespace

// ----- registry -----

ParserManager::Handle ParserManager::registerMeta(std::string const& key, ZtVariantFormat format, Parser* parser,
                                                  char const* description)
{
    Language* language = _settings.language;
    if (language == nullptr) {
        return 0;
    }
    std::string const parserName = parser == nullptr ? std::string() : parser->getName();
    std::shared_ptr<LanguageToken const> token;
    try {
        token = language->getToken(LanguageKey(key), format, description == nullptr ? "" : description);
    } catch (std::exception const& e) {
        Log::log(LogLevel::Warning, "Parse",
                 fi18n("Parser %1% registered for meta %2% which returned an error: %3%", parserName, key, e.what()));
        return 0;
    }
    if (_tokenValues && _tokenValues->totalKeys() != language->tokenCount()) {
        _tokenValues->updateTokens(*language, 5);
    }
    if (!token) {
        Log::log(LogLevel::Warning, "Parse",
                 fi18n("Parser %1% registered for meta entry %2% but entry was not found", parserName, key));
        return 0;
    }
    if (token->format() != format) {
        Log::log(LogLevel::Warning, "Parse",
                 fi18n("Parser %1% registered for meta entry %2% of type %3% but actual type is %4%", parserName, key,
                       Variant::getFormatText(format), Variant::getFormatText(token->format())));
        return 0;
    }
    for (auto const& entry : _metaEntries) {
        if (entry.parser == parser && entry.token->nameView() == key) {
            return entry.handle;
        }
    }
    MetaEntry entry;
    entry.handle = static_cast<Handle>(_metaEntries.size() + 1);
    entry.token = token;
    entry.parser = parser;
    entry.meta.setType(key.c_str());
    entry.meta.setCount(token->id());
    entry.meta.getVariant().setFormat(token->format());
    _metaEntries.push_back(std::move(entry));
    Handle const handle = _metaEntries.back().handle;
    if (parser != nullptr) {
        parser->addMetaHandle(handle);
        if (parser->getHandle() < _parserStats.size()) {
            _parserStats[parser->getHandle()].metaKeys = static_cast<uint32_t>(parser->getMetaHandles().size());
        }
    }
    return handle;
}

void ParserManager::registerCallback(std::string const& key, ZtVariantFormat format, uint32_t appType, Parser* parser,
                                     char const* description)
{
    // As for registerMeta: without a language, or for a key it refuses, there is nothing to hear of.
    Language* language = _settings.language;
    if (language == nullptr) {
        return;
    }
    std::shared_ptr<LanguageToken const> token;
    try {
        token = language->getToken(LanguageKey(key), format, description == nullptr ? "" : description);
    } catch (std::exception const& e) {
        Log::log(LogLevel::Warning, "Parse",
                 fi18n("Parser %1% registered for meta %2% which returned an error: %3%", parser->getName(), key,
                       e.what()));
        return;
    }
    if (token == nullptr) {
        Log::log(LogLevel::Warning, "Parse",
                 fi18n("Parser %1% registered for meta entry %2% but entry was not found", parser->getName(), key));
        return;
    }
    ZtAssert(token->id() < language->tokenCount());
    if (token->format() != format) {
        Log::log(LogLevel::Warning, "Parse",
                 fi18n("Parser %1% registered for meta callback %2% of type %3% but actual type is %4%",
                       parser->getName(), key, Variant::getFormatText(format),
                       Variant::getFormatText(token->format())));
        return;
    }
    registerCallback(key, token, appType, parser);
}

void ParserManager::registerCallback(std::string const& key, std::shared_ptr<LanguageToken const> const& token,
                                     uint32_t appType, Parser* parser)
{
    ZtAssert(token != nullptr && parser != nullptr);
    uint32_t const count = _settings.language == nullptr ? token->id() + 1 : _settings.language->tokenCount();
    if (_callbacks.size() < std::max<uint32_t>(count, token->id() + 1)) {
        _callbacks.resize(std::max<uint32_t>(count, token->id() + 1));
    }
    MetaCallbackEntry const entry{key, appType, parser};
    auto& list = _callbacks[token->id()];
    if (std::find(list.begin(), list.end(), entry) == list.end()) {
        list.push_back(entry);
    }
    if (parser->getHandle() < _parserStats.size()) {
        ++_parserStats[parser->getHandle()].metaCallbacks;
    }
}

void ParserManager::removeCallback(std::string const& key, uint32_t appType, Parser* parser)
{
    Language* language = _settings.language;
    ZtAssert(language != nullptr);
    auto token = language->getToken(LanguageKey(key), ztUndefined, "");
    ZtAssert(token != nullptr && token->id() < _callbacks.size());
    auto& list = _callbacks[token->id()];
    auto const before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](MetaCallbackEntry const& e) { return e.parser == parser && e.appType == appType; }),
               list.end());
    auto const removed = static_cast<uint32_t>(before - list.size());
    if (parser->getHandle() < _parserStats.size()) {
        auto& stats = _parserStats[parser->getHandle()];
        ZtAssert(removed == 0 || stats.metaCallbacks > 0);
        stats.metaCallbacks -= std::min(stats.metaCallbacks, removed);
    }
}

std::vector<ParserManager::MetaCallbackEntry> const* ParserManager::callbacks(uint32_t tokenId) const
{
    return tokenId < _callbacks.size() ? &_callbacks[tokenId] : nullptr;
}

ParserManager::MetaEntry& ParserManager::getMetaEntry(Handle handle)
{
    if (!isValidHandle(handle)) {
        throwInvalidHandle(handle, __PRETTY_FUNCTION__, __LINE__);
    }
    return _metaEntries[handle - 1];
}

ZtVariantFormat ParserManager::getHandleFormat(Handle handle) const
{
    if (!isValidHandle(handle)) {
        throwInvalidHandle(handle, __PRETTY_FUNCTION__, __LINE__);
    }
    return _metaEntries[handle - 1].token->format();
}

uint16_t ParserManager::getHandleMaxValueLength(Handle handle) const
{
    if (!isValidHandle(handle)) {
        throwInvalidHandle(handle, __PRETTY_FUNCTION__, __LINE__);
    }
    return _metaEntries[handle - 1].token->maxValueLen();
}

std::shared_ptr<LanguageToken const> ParserManager::getLanguageKey(Handle handle) const
{
    if (!isValidHandle(handle) || (_metaEntries[handle - 1].flags & ENTRY_DISABLED) != 0) {
        return {};
    }
    return _metaEntries[handle - 1].token;
}

bool ParserManager::isEnabled(Handle handle) const
{
    return isValidHandle(handle) && (_metaEntries[handle - 1].flags & ENTRY_DISABLED) == 0;
}

// ----- insertion -----

uint32_t ParserManager::reserveSize(uint32_t valueLength)
{
    return valueLength <= ztVariantMaxSize ? META_MEMORY_NO_PAYLOAD + valueLength
                                           : META_MEMORY_NO_PAYLOAD + 8 + valueLength;
}

Meta* ParserManager::placeItem(uint32_t size, bool sessionId)
{
    MemPageCollectionV<Meta>& metas = *_metas;
    bool const pageStart = opensPage(metas, size);
    if (sessionId && pageStart) {
        return metas.push_back_on_new_page(Meta(), size, false);
    }
    if (pageStart) {
        // The parse stage and the stages after it find the session of a meta page by its first
        // item: every page the session's meta reaches begins with the session-id item.
        Meta const lead = sessionIdItem(*_session);
        Meta* placed = metas.push_back_on_new_page(lead, MetaMemorySize(lead), true);
        if (placed == nullptr) {
            return nullptr;
        }
        ++_numMeta;
        _pageLeads.push_back(placed);
        if (!metas.fitsLastPage(size)) {
            return nullptr;
        }
    }
    return metas.push_back(Meta(), size, false);
}

Meta* ParserManager::insert(Handle handle, bool force, MetaEntry*& entry, PacketData const* /*packet*/,
                            uint32_t valueLength, MetaCallbackOptions const* options)
{
    entry = nullptr;
    if (!force && _numMeta > _settings.maxMetaEntries) {
        ThrowException(LogicError(fi18n("Max Meta Reached"), "Parse", MAX_META_CODE), __PRETTY_FUNCTION__, __LINE__);
    }
    if (!isValidHandle(handle)) {
        return nullptr;
    }
    MetaEntry& found = _metaEntries[handle - 1];
    if (!found.token || (found.flags & ENTRY_DISABLED) != 0 || _metas == nullptr) {
        return nullptr;
    }
    entry = &found;
    uint32_t const length = std::min<uint32_t>(valueLength, scrub::MAX_VALUE);
    static Meta const SESSION_ID(0, "sessionid", 0);
    bool const sessionId = std::memcmp(&found.meta.type, &SESSION_ID.type, sizeof(SESSION_ID.type)) == 0;
    Meta* item = placeItem(reserveSize(length), sessionId);
    if (item == nullptr) {
        return nullptr;
    }
    // Only the item's own bytes exist in the page: the header is written field by field.
    item->id = 0;
    item->count = found.meta.count;
    item->type = found.meta.type;
    item->flags = 0;
    item->sessionId = _session == nullptr ? 0 : _session->id;
    item->value.format = found.meta.value.format;
    item->value.size = 0;
    if (length > ztVariantMaxSize) {
        ZtAssert(item->value.format == ztText || item->value.format == ztBinary);
        item->value.size = static_cast<uint16_t>(length);
        item->value.value.xdata = reinterpret_cast<uint8_t*>(item) + META_MEMORY_NO_PAYLOAD + 8;
    }
    ++found.count;
    ++_numMeta;
    uint32_t const tokenFlags = found.token->flags();
    if ((tokenFlags & LanguageToken::TRANSIENT) != 0 || (found.flags & ENTRY_TRANSIENT) != 0) {
        item->flags |= Meta::FLAG_TRANSIENT;
    }
    if ((tokenFlags & LanguageToken::PROTECTEDVALUE) != 0) {
        item->flags |= Meta::FLAG_PROTECTED_VALUE;
    }
    if ((tokenFlags & LanguageToken::PROTECTEDTOKEN) != 0) {
        item->flags |= Meta::FLAG_PROTECTED_TOKEN;
    }
    MetaPayloadOffset offset;
    if (_session != nullptr && _stream == &_session->streams[0]) {
        offset.stream = 1;
    } else if (_session != nullptr && _stream == &_session->streams[1]) {
        offset.stream = 2;
    }
    if (options != nullptr) {
        offset.start = options->start;
        offset.end = options->end;
        item->flags |= options->flags;
    }
    _payloadOffsets.push_back(offset);
    return item;
}

template <class Setter>
Meta* ParserManager::addWith(Handle handle, uint32_t length, PacketData const* packet,
                             MetaCallbackOptions const* options, bool force, Setter&& set)
{
    MetaEntry* entry = nullptr;
    Meta* item = insert(handle, force, entry, packet, length, options);
    if (item == nullptr) {
        return nullptr;
    }
    set(*item);
    if (_appRulesActive && _tokenValues) {
        _tokenValues->add(static_cast<uint32_t>(item->count), item->getValue());
    }
    fireCallbacks(item, packet);
    return item;
}

Meta* ParserManager::addMeta(Handle handle, Variant const& value, PacketData const* packet,
                             MetaCallbackOptions const* options, bool force)
{
    if (value.format() == ztText || value.format() == ztBinary) {
        auto const bytes = reinterpret_cast<char const*>(value.cbegin());
        return addNativeMeta(handle, std::string_view(bytes, value.size()), packet, options, force);
    }
    return addWith(handle, value.size(), packet, options, force, [&](Meta& item) {
        std::memcpy(item.value.value.bytes, value.cbegin(), value.size());
        item.value.size = value.size();
        item.value.format = value.format();
    });
}

Meta* ParserManager::addMeta(Handle handle, std::string const& value, PacketData const* packet,
                             MetaCallbackOptions const* options, bool force)
{
    return addNativeMeta(handle, value, packet, options, force);
}

Meta* ParserManager::addMeta(Handle handle, uint8_t value, PacketData const* packet, MetaCallbackOptions const* options,
                             bool force)
{
    return addWith(handle, 1, packet, options, force, [&](Meta& item) { item.getVariant().setUInt8(value); });
}

Meta* ParserManager::addMeta(Handle handle, uint16_t value, PacketData const* packet,
                             MetaCallbackOptions const* options, bool force)
{
    return addWith(handle, 2, packet, options, force, [&](Meta& item) { item.getVariant().setUInt16(value); });
}

Meta* ParserManager::addMeta(Handle handle, uint32_t value, PacketData const* packet,
                             MetaCallbackOptions const* options, bool force)
{
    return addWith(handle, 4, packet, options, force, [&](Meta& item) { item.getVariant().setUInt32(value); });
}

bool ParserManager::scrub(std::string_view& value, Handle handle) const
{
    bool const binary = getHandleFormat(handle) == ztBinary;
    value = scrub::scrubValue(value, getHandleMaxValueLength(handle), binary);
    return binary || !value.empty();
}

Meta* ParserManager::addNativeMeta(Handle handle, std::string_view bytes, PacketData const* packet,
                                   MetaCallbackOptions const* options, bool force)
{
    if (!isValidHandle(handle)) {
        return nullptr;
    }
    if (!scrub(bytes, handle)) {
        return nullptr;
    }
    return addScrubbedNativeMeta(handle, bytes, packet, options, force);
}

Meta* ParserManager::addScrubbedNativeMeta(Handle handle, std::string_view bytes, PacketData const* packet,
                                           MetaCallbackOptions const* options, bool force)
{
    bytes = bytes.substr(0, scrub::MAX_VALUE);
    return addWith(handle, static_cast<uint32_t>(bytes.size()), packet, options, force, [&](Meta& item) {
        auto const format = static_cast<ZtVariantFormat>(item.value.format);
        ZtAssert(format == ztText || format == ztBinary);
        // Inline up to 256 bytes, else into the bytes reserved behind the item in its page.
        uint8_t* target = bytes.size() > ztVariantMaxSize ? item.value.value.xdata : item.value.value.bytes;
        if (!bytes.empty()) {
            std::memcpy(target, bytes.data(), bytes.size());
        }
        item.value.size = static_cast<uint16_t>(bytes.size());
    });
}

std::string ParserManager::scrubConversion(std::string_view bytes, uint32_t maxLength, std::string const& charset)
{
    return scrub::convert(bytes, maxLength, charset);
}

void ParserManager::addNativeMetaCodecvt(Handle handle, std::string_view bytes, std::string const& charset,
                                         PacketData const* packet, MetaCallbackOptions const* options, bool force)
{
    if (!isValidHandle(handle)) {
        return;
    }
    std::string const converted = scrubConversion(bytes, getHandleMaxValueLength(handle), charset);
    if (!converted.empty()) {
        addScrubbedNativeMeta(handle, converted, packet, options, force);
    }
}

void ParserManager::addMetaCodecvt(Handle handle, std::string const& value, std::string const& charset,
                                   PacketData const* packet, MetaCallbackOptions const* options, bool force)
{
    addNativeMetaCodecvt(handle, value, charset, packet, options, force);
}

void ParserManager::addRuleMeta(PacketRuleHelp const& rule, MetaCallbackOptions const& options)
{
    if (_postParserPtr == nullptr) {
        return;
    }
    if ((options.flags & MetaCallbackOptions::NOTIFY) == 0) {
        addMeta(_postParserPtr->getAlertHandle(rule.alert), Variant(rule.name, ztText), nullptr, &options, true);
        return;
    }
    // A notification names the rule with its severity, id and version.
    addMeta(_postParserPtr->getRuleNameHandle(), Variant(rule.name, ztText), nullptr, &options, true);
    addMeta(_postParserPtr->getSeverityHandle(), Variant(std::to_string(rule.severity), ztText), nullptr, &options,
            true);
    if (!rule.uuid.empty()) {
        addMeta(_postParserPtr->getUuidHandle(), Variant(rule.uuid, ztText), nullptr, &options, true);
    }
    if (!rule.version.empty()) {
        addMeta(_postParserPtr->getVersionHandle(), Variant(rule.version, ztText), nullptr, &options, true);
    }
}

Meta* ParserManager::addAlert(std::string const& text)
{
    if (_postParserPtr == nullptr) {
        return nullptr;
    }
    return addMeta(_postParserPtr->getAlertHandle(), text, nullptr, nullptr, true);
}

// ----- callbacks -----

void ParserManager::fireCallbacks(Meta* meta, PacketData const* packet)
{
    if (!_callbacksArmed || _session == nullptr || (_session->flags & SESSION_PARSE_PAYLOAD) == 0) {
        return;
    }
    if (_callbackDepth >= MAX_CALLBACK_DEPTH) {
        Log::log(LogLevel::Warning, "Parse", "Maximum meta callback depth reached");
        return;
    }
    uint64_t const tokenId = meta->count;
    if (tokenId >= _callbacks.size() || _callbacks[tokenId].empty()) {
        return;
    }
    ++_callbackDepth;
    struct DepthGuard {
        uint32_t& depth;
        ~DepthGuard() { --depth; }
    } const guard{_callbackDepth};
    // A copy: a callback may register or remove callbacks of this key.
    std::vector<MetaCallbackEntry> const list = _callbacks[tokenId];
    for (auto const& entry : list) {
        if (entry.appType != 0 && entry.appType != _session->applicationType) {
            continue;
        }
        if (!entry.parser->enabled()) {
            continue;
        }
        chargeTop();
        if (entry.parser->getHandle() < _parserStats.size()) {
            ++_parserStats[entry.parser->getHandle()].metaCallbacksCount;
        }
        _callStack.push_back(entry.parser);
        struct Pop {
            std::vector<Parser*>& stack;
            ~Pop() { stack.pop_back(); }
        } const pop{_callStack};
        if (entry.parser->getType() == Parser::TOKEN) {
            checkForNewParser(static_cast<TokenParser*>(entry.parser));
        }
        entry.parser->foundMeta(meta, packet);
        charge(entry.parser);
    }
}

// ----- the parse stage's fallback -----

Meta* ParserManager::addMeta(MemPageCollectionV<Meta>& metas, SessionData const& session, char const* key,
                             Variant const& value)
{
    Meta meta(0, key, session.id, value, 0);
    uint32_t const size = MetaMemorySize(meta);
    if (!meta.isType("sessionid") && opensPage(metas, size)) {
        Meta const lead = sessionIdItem(session);
        if (metas.push_back_on_new_page(lead, MetaMemorySize(lead), true) == nullptr) {
            ThrowException(LogicError(fi18n("Meta item does not fit into a page"), "Parse", 1), __PRETTY_FUNCTION__,
                           __LINE__);
        }
    }
    size_t const pages = metas.pageCount();
    Meta* placed = metas.push_back(meta, size, true);
    if (placed == nullptr || (!meta.isType("sessionid") && metas.pageCount() != pages)) {
        ThrowException(LogicError(fi18n("Meta item does not fit into a page"), "Parse", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    }
    // The page holds a bitwise copy now; a separate value buffer belongs to it.
    if (meta.getSize() > ztVariantMaxSize) {
        std::memset(static_cast<void*>(&meta.value), 0, sizeof(meta.value));
        meta.value.format = ztUndefined;
    }
    return placed;
}

} // namespace zt
