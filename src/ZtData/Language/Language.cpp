#include "ZtData/Language/Language.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/DataLog.h"

#include <algorithm>
#include <sstream>

namespace zt {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

struct TokenExists {
    LanguageKey const& key;
    bool operator()(LanguageTokenPtr const& t) const { return t->key() == key; }
};

struct TokenExistsCaseInsensitive {
    LanguageKey const& key;
    bool operator()(LanguageTokenPtr const& t) const { return t->key().equalsIgnoreCase(key); }
};

void logIndex(std::string const& text)
{
    detail::dataLog(detail::DataLogLevel::Info, "Index", text);
}

template <class T>
std::string valueText(T v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

// Logs and applies one attribute change; returns whether the value differed.
template <class T, class Getter, class Setter>
bool CheckAttributeOverride(LanguageToken& token, char const* display, T value, Getter get, Setter set)
{
    T const current = (token.*get)();
    if (!(current == value)) {
        logIndex(fi18n("Overriding %1% for %2% from %3% to %4%", display, token.name(), valueText(current),
                       valueText(value)));
        (token.*set)(value);
        return true;
    }
    return false;
}

} // namespace

Language::Language(Language const& other)
{
    Lock lock(other._lock);
    _intellisense = other._intellisense;
    _entities = other._entities;
    _tokens.reserve(other._tokens.size());
    for (LanguageTokenId i = 0; i < other._tokens.size(); ++i)
        _tokens.push_back(std::make_shared<LanguageToken>(*other.slot(i)));
    _keyIndex = other._keyIndex;
    _indexAllValues = other._indexAllValues;
    // Aliases name the copy's own tokens, not the source's.
    for (LanguageTokenPtr const& token : _tokens)
        token->setAliases(linkedAliases(*token, _tokens));
}

LanguageTokenPtr Language::newToken(LanguageKey const& key, ZtVariantFormat format, std::string const& description,
                                    LanguageToken::TokenLevel level, uint32_t valueMax, uint32_t flags,
                                    uint32_t thread, uint32_t maxLen, uint32_t minLen, LanguageToken::NGram nGrams,
                                    uint16_t maxValueLen)
{
    Lock lock(_lock);
    assertNewKey(key);
    LanguageTokenPtr token = LanguageToken::makeToken(key, format, static_cast<LanguageTokenId>(_tokens.size()), level,
                                                      valueMax, flags, thread, maxLen, minLen, maxValueLen, nGrams);
    if (!description.empty())
        token->setDescription(description);
    insertToken(token);
    return token;
}

LanguageTokenPtr Language::newToken(LanguageToken const& token)
{
    // The whole definition: lengths, n-grams, threshold, aliases, overrides and transform as well,
    // so that the flags claiming aliases or a transform stay true.
    Lock lock(_lock);
    assertNewKey(token.key());
    LanguageTokenPtr copy = LanguageToken::makeToken(token, static_cast<LanguageTokenId>(_tokens.size()));
    insertToken(copy);
    return copy;
}

void Language::assertNewKey(LanguageKey const& key) const
{
    if (std::find_if(_tokens.begin(), _tokens.end(), TokenExists{key}) != _tokens.end())
        ZtAssert("std::find_if(_tokens.begin(), _tokens.end(), TokenExists(key)) == _tokens.end()", "ZtData/Language",
                 __LINE__);
}

void Language::insertToken(LanguageTokenPtr const& token)
{
    Lock lock(_lock);
    _tokens.push_back(token);
    _intellisense.initTokens(*token);
    if (token->id() != _tokens.size() - 1)
        ZtAssert("token->id() == (this->_tokens.size() - 1)", "ZtData/Language", __LINE__);
    _keyIndex[token->key()] = token->id();
}

LanguageTokenPtr Language::addToken(LanguageKey const& key, ZtVariantFormat format, std::string const& description,
                                    LanguageToken::TokenLevel level, uint32_t valueMax, uint32_t flags,
                                    uint32_t thread, uint32_t maxLen, uint32_t minLen, LanguageToken::NGram nGrams,
                                    double threshold, uint16_t maxValueLen)
{
    Lock lock(_lock);
    auto found = std::find_if(_tokens.begin(), _tokens.end(), TokenExists{key});
    if (found == _tokens.end()) {
        auto similar = std::find_if(_tokens.begin(), _tokens.end(), TokenExistsCaseInsensitive{key});
        if (similar != _tokens.end())
            ThrowException(LogicError(fi18n("Language key %1% conflicts with %2%, cannot add two keys with the same "
                                            "case insensitive names",
                                            key.getName(), (*similar)->name()),
                                      "Language", 0),
                           __PRETTY_FUNCTION__, __LINE__);
        LanguageTokenPtr token =
            newToken(key, format, description, level, valueMax, flags, thread, maxLen, minLen, nGrams, maxValueLen);
        token->setThreshold(threshold);
        return token;
    }

    LanguageTokenPtr const current = slot((*found)->id());
    if (current->format() != format)
        ThrowException(LogicError(fi18n("Cannot override format for %1% from %2% to %3%.  Format changes are not "
                                        "allowed.",
                                        current->name(), Variant::getFormatText(current->format()),
                                        Variant::getFormatText(format)),
                                  "", 0),
                       __PRETTY_FUNCTION__, __LINE__);

    // Changes go to a copy that replaces the published token, so readers of the old one never
    // see a half-changed definition.
    auto next = std::make_shared<LanguageToken>(*current);
    bool changed = false;
    if (next->level() != level) {
        logIndex(fi18n("Overriding level for %1% from %2% to %3%", next->name(),
                       LanguageToken::getLevelText(next->level()), LanguageToken::getLevelText(level)));
        next->setLevel(level);
        changed = true;
    }
    if (next->description() != description) {
        logIndex(fi18n("Overriding description for %1% from %2% to %3%", next->name(), next->description(),
                       description));
        next->setDescription(description);
        changed = true;
    }
    changed |= CheckAttributeOverride(*next, "max values", valueMax, &LanguageToken::valueMax,
                                      &LanguageToken::setValueMax);
    if (next->flags() != flags) {
        logIndex(fi18n("Overriding flags for %1% from %2% to %3%", next->name(),
                       LanguageToken::flagsToString(next->flags()), LanguageToken::flagsToString(flags)));
        next->setFlags(flags);
        changed = true;
    }
    changed |= CheckAttributeOverride(*next, "thread", thread, &LanguageToken::thread, &LanguageToken::setThread);
    changed |= CheckAttributeOverride(*next, "maxLength", maxLen, &LanguageToken::getMaxLen, &LanguageToken::setMaxLen);
    changed |= CheckAttributeOverride(*next, "minLength", minLen, &LanguageToken::getMinLen, &LanguageToken::setMinLen);
    changed |= CheckAttributeOverride(*next, "maxValueLength", maxValueLen, &LanguageToken::maxValueLen,
                                      &LanguageToken::setMaxValueLen);
    if (next->getNGrams() != nGrams) {
        logIndex(fi18n("Overriding n-gram setting for %1% from %2% to %3%", next->name(),
                       LanguageToken::ngramsToString(next->getNGrams()), LanguageToken::ngramsToString(nGrams)));
        next->setNGrams(nGrams);
        changed = true;
    }
    changed |= CheckAttributeOverride(*next, "threshold", threshold, &LanguageToken::getThreshold,
                                      &LanguageToken::setThreshold);
    if (!changed)
        return current;
    publishRedefined(next);
    return next;
}

ConstLanguageTokenPtr Language::getToken(LanguageKey const& key) const
{
    Lock lock(_lock);
    return getTokenNoLock(key);
}

ConstLanguageTokenPtr Language::getTokenNoLock(LanguageKey const& key) const
{
    auto it = _keyIndex.find(key);
    if (it == _keyIndex.end())
        return {};
    return slot(it->second);
}

ConstLanguageTokenPtr Language::getToken(uint32_t id) const
{
    Lock lock(_lock);
    if (id >= _tokens.size())
        ThrowException(Exception(fi18n("Invalid token Id"), "Rules", 1), __PRETTY_FUNCTION__, __LINE__);
    return slot(id);
}

LanguageTokenPtr Language::getToken(LanguageKey const& key, ZtVariantFormat format, std::string const& description)
{
    Lock lock(_lock);
    auto it = _keyIndex.find(key);
    if (it != _keyIndex.end()) {
        LanguageTokenPtr current = slot(it->second);
        if (current->format() == ztUndefined && format != ztUndefined) {
            detail::dataLog(detail::DataLogLevel::Info, "Data",
                            fi18n("Modifying language key: %1% (%2%)", key.getName(), Variant::getFormatText(format)));
            auto next = std::make_shared<LanguageToken>(*current);
            next->setFormat(format);
            next->setDescription(description);
            publishRedefined(next);
            return next;
        }
        return current;
    }
    if (format == ztUndefined)
        return {};
    detail::dataLog(detail::DataLogLevel::Info, "Data",
                    fi18n("Adding new language key: %1% (%2%)", key.getName(), Variant::getFormatText(format)));
    return newToken(key, format, description, LanguageToken::IndexNone, 0, 0, 0, 0, 0, LanguageToken::none, 256);
}

uint32_t Language::tokenCount() const
{
    Lock lock(_lock);
    return static_cast<uint32_t>(_tokens.size());
}

void Language::setIndexAllValues(bool on)
{
    Lock lock(_lock);
    _indexAllValues = on;
}

bool Language::isIndexAllValues() const
{
    Lock lock(_lock);
    return _indexAllValues;
}

void Language::publishRedefined(LanguageTokenPtr const& token)
{
    // Copies first, then links and publishes them, so that aliases naming each other (a cycle
    // included) all end up on the new objects. Readers of the old objects are left undisturbed.
    std::vector<LanguageTokenPtr> staged(_tokens.size());
    staged[token->id()] = token;
    for (bool grew = true; grew;) {
        grew = false;
        for (LanguageTokenId i = 0; i < _tokens.size(); ++i) {
            if (staged[i])
                continue;
            LanguageTokenPtr const current = slot(i);
            for (ConstLanguageTokenPtr const& alias : current->aliases()) {
                auto const target = alias ? _keyIndex.find(alias->key()) : _keyIndex.end();
                if (target != _keyIndex.end() && staged[target->second]) {
                    staged[i] = std::make_shared<LanguageToken>(*current);
                    grew = true;
                    break;
                }
            }
        }
    }
    for (LanguageTokenPtr const& next : staged) {
        if (next && !next->aliases().empty())
            next->setAliases(linkedAliases(*next, staged));
    }
    // Forget replaced tokens that are gone, so the list holds only those that may still leak.
    std::erase_if(_replaced, [](std::weak_ptr<LanguageToken> const& old) { return old.expired(); });
    for (LanguageTokenId i = 0; i < staged.size(); ++i) {
        if (!staged[i])
            continue;
        if (LanguageTokenPtr const old = slot(i); old && !old->aliases().empty())
            _replaced.push_back(old);
        publish(i, staged[i]);
    }
}

Language::~Language()
{
    try {
        releaseAliasCycles();
    } catch (...) {
        // Out of memory while looking: the cycles stay, nothing else is lost.
    }
}

void Language::releaseAliasCycles()
{
    // Only tokens with aliases can be in a cycle. A token is held from outside when it has more
    // owners than this language and the aliases of these tokens account for; everything reached
    // from such a token keeps its aliases, the rest drops them and is freed with the language.
    std::vector<LanguageTokenPtr> held;
    std::unordered_map<LanguageToken const*, size_t> position;
    std::vector<long> owners; // the references this language accounts for
    auto consider = [&](LanguageTokenPtr const& token, long slotReference) {
        if (token && !token->aliases().empty() && position.emplace(token.get(), held.size()).second) {
            held.push_back(token);
            owners.push_back(1 + slotReference); // `held` itself, and the slot
        }
    };
    for (LanguageTokenPtr const& token : _tokens)
        consider(token, 1);
    for (std::weak_ptr<LanguageToken> const& old : _replaced)
        consider(old.lock(), 0);
    for (LanguageTokenPtr const& token : held) {
        for (ConstLanguageTokenPtr const& alias : token->aliases()) {
            auto const found = alias ? position.find(alias.get()) : position.end();
            if (found != position.end())
                ++owners[found->second];
        }
    }
    std::vector<bool> reached(held.size(), false);
    std::vector<size_t> pending;
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].use_count() > owners[i]) {
            reached[i] = true;
            pending.push_back(i);
        }
    }
    while (!pending.empty()) {
        size_t const at = pending.back();
        pending.pop_back();
        for (ConstLanguageTokenPtr const& alias : held[at]->aliases()) {
            auto const found = alias ? position.find(alias.get()) : position.end();
            if (found != position.end() && !reached[found->second]) {
                reached[found->second] = true;
                pending.push_back(found->second);
            }
        }
    }
    for (size_t i = 0; i < held.size(); ++i) {
        if (!reached[i])
            held[i]->setAliases({});
    }
}

std::vector<ConstLanguageTokenPtr> Language::linkedAliases(LanguageToken const& token,
                                                           std::vector<LanguageTokenPtr> const& staged) const
{
    std::vector<ConstLanguageTokenPtr> linked;
    linked.reserve(token.aliases().size());
    for (ConstLanguageTokenPtr const& alias : token.aliases()) {
        auto const target = alias ? _keyIndex.find(alias->key()) : _keyIndex.end();
        if (target == _keyIndex.end())
            linked.push_back(alias);
        else if (LanguageTokenPtr const& next = staged[target->second])
            linked.push_back(next);
        else
            linked.push_back(slot(target->second));
    }
    return linked;
}

Language::EntityMap Language::getEntities() const
{
    Lock lock(_lock);
    return _entities;
}

Language::TokenVector Language::tokens() const
{
    Lock lock(_lock);
    TokenVector all;
    all.reserve(_tokens.size());
    for (LanguageTokenId i = 0; i < _tokens.size(); ++i)
        all.push_back(slot(i));
    return all;
}

std::unordered_map<LanguageKey, uint32_t> Language::getTruncationMap() const
{
    Lock lock(_lock);
    std::unordered_map<LanguageKey, uint32_t> map;
    for (LanguageTokenId i = 0; i < _tokens.size(); ++i) {
        LanguageTokenPtr t = slot(i);
        if (t->getMaxLen() != 0 && t->getNGrams() == LanguageToken::none)
            map[t->key()] = t->getMaxLen();
    }
    return map;
}

} // namespace zt
