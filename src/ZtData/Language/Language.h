#pragma once

// The set of meta keys one service knows: one token per key with a dense numeric id. Tokens are
// never removed; a redefinition publishes a new token object in the key's slot so that threads
// reading the old one keep a consistent definition, and the tokens that name it as an alias are
// published anew with it.

#include "ZtData/Language/IntellisenseToken.h"
#include "ZtData/Language/LanguageKey.h"
#include "ZtData/Language/LanguageToken.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace zt {

class Language;
using LanguagePtr = std::shared_ptr<Language>;

class Language {
public:
    using TokenVector = std::vector<LanguageTokenPtr>;
    using EntityMap = std::map<std::string, std::vector<LanguageTokenId>>;

    Language() = default;
    Language(Language const& other);
    Language& operator=(Language const&) = delete;
    /// Frees the tokens whose aliases name each other once nothing outside holds them; a token
    /// still held elsewhere keeps its aliases, and so do the tokens it reaches through them.
    ~Language();

    LanguageTokenPtr addToken(LanguageKey const& key, ZtVariantFormat format, std::string const& description,
                              LanguageToken::TokenLevel level, uint32_t valueMax, uint32_t flags, uint32_t thread,
                              uint32_t maxLen, uint32_t minLen, LanguageToken::NGram nGrams, double threshold,
                              uint16_t maxValueLen);
    LanguageTokenPtr newToken(LanguageKey const& key, ZtVariantFormat format, std::string const& description,
                              LanguageToken::TokenLevel level, uint32_t valueMax, uint32_t flags, uint32_t thread,
                              uint32_t maxLen, uint32_t minLen, LanguageToken::NGram nGrams, uint16_t maxValueLen);
    LanguageTokenPtr newToken(LanguageToken const& token);
    void insertToken(LanguageTokenPtr const& token);

    ConstLanguageTokenPtr getToken(LanguageKey const& key) const;
    ConstLanguageTokenPtr getTokenNoLock(LanguageKey const& key) const;
    ConstLanguageTokenPtr getToken(uint32_t id) const;
    LanguageTokenPtr getToken(LanguageKey const& key, ZtVariantFormat format, std::string const& description);
    uint32_t tokenCount() const;
    void setIndexAllValues(bool on);
    bool isIndexAllValues() const;

    // The tokens in id order as they are now; tokens added later are not in it.
    TokenVector tokens() const;

    // Entities and key renames. An entity's list holds its keyrefs; a key with renames lists its
    // own id first, then the keys it replaces.
    // The flags of the entity's token, 0 when the name is not defined; throws for a plain key.
    uint32_t checkExistingEntity(std::string const& name) const;
    // Defines or replaces the entity over `keys` (all defined, of one format and level).
    void addEntity(std::string name, std::string const& description, std::vector<std::string> keys);
    // Records that the key `id` replaces the keys named in `older`.
    void addKeyRenames(LanguageTokenId id, std::vector<std::string> const& older);
    // A new language: this one with `other` merged in. Every id of this language stays valid, and
    // the other's new keys are added here too, under the same ids as in the result.
    LanguagePtr merge(std::shared_ptr<Language const> const& other);
    // A copy taken under the lock.
    EntityMap getEntities() const;
    std::unordered_map<LanguageKey, uint32_t> getTruncationMap() const;
    IntellisenseTokenMgr const& getIntellisense() const { return _intellisense; }

private:
    void assertNewKey(LanguageKey const& key) const;
    LanguageTokenPtr slot(LanguageTokenId id) const { return std::atomic_load(&_tokens[id]); }
    void publish(LanguageTokenId id, LanguageTokenPtr token) { std::atomic_store(&_tokens[id], std::move(token)); }
    // Publishes a redefined token, and new copies of the tokens that name it as an alias.
    void publishRedefined(LanguageTokenPtr const& token);
    // The token's aliases as tokens of this language: a staged token, else the published one, under
    // the alias's key; an alias whose key this language lacks stays as it is.
    std::vector<ConstLanguageTokenPtr> linkedAliases(LanguageToken const& token,
                                                     std::vector<LanguageTokenPtr> const& staged) const;
    // Clears the aliases of this language's tokens (current and replaced) that nothing outside
    // reaches, which breaks the reference cycles of aliases naming each other.
    void releaseAliasCycles();

    mutable std::recursive_mutex _lock;
    TokenVector _tokens;
    // Replaced tokens that have aliases: they may sit in a cycle that only the destructor breaks.
    std::vector<std::weak_ptr<LanguageToken>> _replaced;
    IntellisenseTokenMgr _intellisense;
    EntityMap _entities;
    std::unordered_map<LanguageKey, LanguageTokenId> _keyIndex;
    bool _indexAllValues = false;
};

} // namespace zt
