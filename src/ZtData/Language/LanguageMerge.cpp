// Entities, key renames and the merge of a newly loaded language into the one in use.

#include "ZtData/Language/Language.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/DataLog.h"

#include <algorithm>

namespace zt {

namespace {

using MergeLock = std::lock_guard<std::recursive_mutex>;

void mergeLog(detail::DataLogLevel level, std::string const& text)
{
    detail::dataLog(level, "Data", text);
}

} // namespace

uint32_t Language::checkExistingEntity(std::string const& name) const
{
    ConstLanguageTokenPtr const token = getToken(LanguageKey(name));
    if (!token)
        return 0;
    if ((token->flags() & LanguageToken::ENTITY) == 0)
        ThrowException(Exception(fi18n("Entity name %1% conflicts with an existing key definition", name), "Data", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    return token->flags();
}

void Language::addEntity(std::string name, std::string const& description, std::vector<std::string> keys)
{
    uint32_t const flags = checkExistingEntity(name);
    {
        MergeLock lock(_lock);
        if (_entities.count(name) != 0)
            mergeLog(detail::DataLogLevel::Info, fi18n("Modifying language entity: %1%", name));
    }
    std::vector<ConstLanguageTokenPtr> refs;
    refs.reserve(keys.size());
    for (std::string const& key : keys) {
        ConstLanguageTokenPtr token = getToken(LanguageKey(key), ztUndefined, std::string());
        if (!token)
            ThrowException(Exception(fi18n("Language entity %1% references undefined key %2%", name, key), "Data", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        refs.push_back(std::move(token));
    }
    if (refs.empty())
        ThrowException(Exception(fi18n("Language entity %1% does not reference any keys", name), "Data", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    ZtVariantFormat const format = refs.front()->format();
    LanguageToken::TokenLevel const level = refs.front()->level();
    std::vector<LanguageTokenId> ids;
    ids.reserve(refs.size());
    for (ConstLanguageTokenPtr const& ref : refs) {
        if (ref->format() != format)
            ThrowException(Exception(fi18n("Entity %1% has a non-matching format for referenced key %2%", name,
                                           ref->name()),
                                     "", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        if (ref->level() != level)
            ThrowException(Exception(fi18n("Entity %1% has a non-matching index level for referenced key %2%", name,
                                           ref->name()),
                                     "", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        ids.push_back(ref->id());
    }
    {
        MergeLock lock(_lock);
        _entities[name] = std::move(ids);
    }
    addToken(LanguageKey(name), format, description, level, 0, flags | LanguageToken::ENTITY, 0, 0, 0,
             LanguageToken::none, 1.0, 256);
}

void Language::addKeyRenames(LanguageTokenId id, std::vector<std::string> const& older)
{
    ConstLanguageTokenPtr const key = getToken(id);
    if (older.empty())
        return;
    std::vector<LanguageTokenId> ids{id};
    for (std::string const& name : older) {
        ConstLanguageTokenPtr const old = getToken(LanguageKey(name), ztUndefined, std::string());
        if (!old)
            ThrowException(Exception(fi18n("Renamed key %1% is not defined", name), "", 1), __PRETTY_FUNCTION__,
                           __LINE__);
        if (old->format() != key->format())
            ThrowException(Exception(fi18n("Renamed key %1% has a non-matching format for referenced key %2%",
                                           key->name(), old->name()),
                                     "", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        if (old->level() != key->level())
            ThrowException(Exception(fi18n("Renamed key %1% has a non-matching index level for referenced key %2%",
                                           key->name(), old->name()),
                                     "", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        ids.push_back(old->id());
    }
    MergeLock lock(_lock);
    _entities[key->name()] = std::move(ids);
    // A new token object in the slot, as for every redefinition: readers of the old one go on.
    auto next = std::make_shared<LanguageToken>(*slot(id));
    next->setFlags(next->flags() | LanguageToken::KEYRENAMES);
    publishRedefined(next);
}

LanguagePtr Language::merge(std::shared_ptr<Language const> const& other)
{
    std::map<std::string, LanguageTokenPtr> incoming;
    for (LanguageTokenPtr const& token : other->tokens())
        incoming.emplace(token->name(), token);

    MergeLock lock(_lock);
    auto result = std::make_shared<Language>();
    for (LanguageTokenId i = 0; i < _tokens.size(); ++i) {
        LanguageTokenPtr const current = slot(i);
        auto const found = incoming.find(current->name());
        if (found == incoming.end()) {
            result->newToken(*current);
            continue;
        }
        LanguageTokenPtr const theirs = found->second;
        incoming.erase(found);
        if (theirs->format() != current->format()) {
            mergeLog(detail::DataLogLevel::Warning,
                     fi18n("The format of a language token cannot be changed: '%1%' from '%2%' to '%3%'",
                           current->name(), Variant::getFormatText(current->format()),
                           Variant::getFormatText(theirs->format())));
            result->newToken(*current);
            continue;
        }
        result->newToken(*theirs);
        if (current->flags() != theirs->flags()) {
            auto next = std::make_shared<LanguageToken>(*current);
            next->setFlags(theirs->flags());
            publishRedefined(next);
        }
    }
    // The other's new keys, in name order, under the same new id here and in the result.
    _tokens.reserve(_tokens.size() + incoming.size());
    for (auto const& [name, token] : incoming) {
        newToken(*token);
        result->newToken(*token);
    }
    {
        // Aliases name the result's own tokens.
        MergeLock resultLock(result->_lock);
        for (LanguageTokenPtr const& token : result->_tokens)
            if (!token->aliases().empty())
                token->setAliases(result->linkedAliases(*token, result->_tokens));
    }

    EntityMap const entities = other->getEntities();
    for (auto const& [name, ids] : entities) {
        std::vector<std::string> names;
        names.reserve(ids.size());
        for (LanguageTokenId id : ids)
            names.push_back(other->getToken(id)->name());
        if (names.empty()) {
            mergeLog(detail::DataLogLevel::Warning,
                     fi18n("Skippping entity %1% update during language merge, no Key references found for this "
                           "entity in language.",
                           name));
            continue;
        }
        ConstLanguageTokenPtr const theirs = other->getToken(LanguageKey(name));
        if (!theirs) {
            mergeLog(detail::DataLogLevel::Warning,
                     fi18n("Skipping entity %1% update during language merge, entity token not found in the "
                           "language.",
                           name));
            continue;
        }
        ConstLanguageTokenPtr const ours = result->getToken(LanguageKey(name));
        if (ours && (ours->flags() & LanguageToken::KEYRENAMES) != 0) {
            auto const own = std::find(names.begin(), names.end(), name);
            if (own != names.end())
                names.erase(own);
            result->addKeyRenames(ours->id(), names);
        } else {
            result->addEntity(theirs->name(), theirs->description(), names);
        }
    }
    std::size_t const resultCount = result->getEntities().size();
    if (resultCount < entities.size())
        mergeLog(detail::DataLogLevel::Warning,
                 fi18n("Updated entity list (count %1%) is smaller than new entity list (count %2%) from custom "
                       "language.Please check and fix any custom language entity errors reported above.",
                       resultCount, entities.size()));
    mergeLog(detail::DataLogLevel::Info,
             fi18n("Replaced existing entity list (keys count: %1%)  with new entity list (keys count: %2%)  in "
                   "language merge.",
                   _entities.size(), resultCount));
    return result;
}

} // namespace zt
