#pragma once

// Everything the service knows about one meta key: format, id in its language, index level,
// value limit, description, flags and key action, aliases, value overrides, length limits,
// n-gram mode, merge threshold and an optional transform.

#include "ZtData/Language/LanguageKey.h"
#include "ZtUtils/Values/Variant.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zt {

class LanguageToken;
using LanguageTokenPtr = std::shared_ptr<LanguageToken>;
using ConstLanguageTokenPtr = std::shared_ptr<LanguageToken const>;
using LanguageTokenId = uint32_t;

class LanguageToken {
public:
    enum TokenLevel : uint32_t { IndexFilter = 0, IndexNone = 1, IndexKeys = 2, IndexValues = 3 };
    enum NGram : uint32_t { none = 0, edge = 1, all = 2, allvalue = 3 };
    enum KeyAction : uint32_t { KeyNone = 0, KeyHidden = 0x100, KeyOpen = 0x200, KeyClose = 0x300, KeyAuto = 0x400 };
    enum TokenFlags : uint32_t {
        SINGLETON = 0x10,
        HIDDEN = 0x20,
        ALIASES = 0x40,
        TRANSFORM = 0x80,
        KEY_ACTION_MASK = 0xF00,
        ENTITY = 0x1000,
        KEYRENAMES = 0x2000,
        BUCKET = 0x4000,
        PROTECTEDVALUE = 0x10000,
        PROTECTEDTOKEN = 0x20000,
        INDEXALLVALUES = 0x100000,
        TRANSIENT = 0x800000,
        DEPRECATED = 0x1000000,
    };

    struct ValueAlias {
        std::string alias;
        std::string format;
    };
    struct Override {
        bool filter = false;
    };
    struct Transform {
        explicit Transform(std::string dest) : destination(std::move(dest)) {}
        std::string destination;
    };

    LanguageToken() = default;
    // Copies every attribute: a copied language keeps its limits, overrides and transforms.
    LanguageToken(LanguageToken const& other) = default;
    LanguageToken& operator=(LanguageToken const& other) = default;

    static LanguageTokenPtr makeToken(LanguageKey const& key, ZtVariantFormat format, LanguageTokenId id,
                                      TokenLevel level, uint32_t valueMax, uint32_t flags, uint32_t thread,
                                      uint32_t maxLen, uint32_t minLen, uint16_t maxValueLen, NGram nGrams);
    // A copy of `source` with every attribute, under the id `id` (a token taken into another language).
    static LanguageTokenPtr makeToken(LanguageToken const& source, LanguageTokenId id);

    LanguageKey const& key() const { return _key; }
    std::string name() const { return _key.getName(); }
    std::string_view nameView() const { return _key.getNameView(); }
    LanguageTokenId id() const { return _id; }
    ZtVariantFormat format() const { return _format; }
    TokenLevel level() const { return _level; }
    uint32_t valueMax() const { return _valueMax; }
    std::string const& description() const { return _description; }
    std::vector<ConstLanguageTokenPtr> const& aliases() const { return _aliases; }
    uint32_t flags() const { return _flags; }
    uint32_t thread() const { return _thread; }
    std::map<std::string, ValueAlias> const& getValueAliases() const { return _valueAliases; }
    uint32_t getMaxLen() const { return _maxLen; }
    uint32_t getMinLen() const { return _minLen; }
    uint16_t maxValueLen() const { return _maxValueLen; }
    NGram getNGrams() const { return _nGrams; }
    double getThreshold() const { return _threshold; }
    bool isDeprecated() const { return _deprecated; }
    uint32_t getKeyAction() const { return _flags & KEY_ACTION_MASK; }
    std::shared_ptr<Transform const> getTransform() const { return _transform; }
    bool useValueOverride() const { return !_valueOverrides.empty(); }
    bool isNgrams() const { return _nGrams != none; }
    bool isNgramValue() const { return _nGrams == allvalue; }

    void setDescription(std::string const& d) { _description = d; }
    void setFormat(ZtVariantFormat f) { _format = f; }
    void setLevel(TokenLevel l) { _level = l; }
    void setValueMax(uint32_t v) { _valueMax = v; }
    void setThread(uint32_t t) { _thread = t; }
    void setMaxLen(uint32_t v) { _maxLen = v; }
    void setMinLen(uint32_t v) { _minLen = v; }
    void setMaxValueLen(uint16_t v) { _maxValueLen = v; }
    void setNGrams(NGram n) { _nGrams = n; }
    void setThreshold(double t) { _threshold = t; }
    void setDeprecated(bool d) { _deprecated = d; }
    void setKeyAction(uint32_t action) { _flags = (_flags & ~uint32_t(KEY_ACTION_MASK)) | (action & KEY_ACTION_MASK); }
    void setFlags(uint32_t flags);
    void addAlias(ConstLanguageTokenPtr const& token) { _aliases.push_back(token); }
    void setAliases(std::vector<ConstLanguageTokenPtr> aliases) { _aliases = std::move(aliases); }

    void addValueAlias(std::string const& value, std::string const& alias, std::string const& format);
    void copyValueAliases(LanguageToken const& other);
    bool getValueAlias(std::string const& value, std::string& alias, std::string& format) const;

    void addValueOverride(Variant const& value, bool filter) { _valueOverrides[value].filter = filter; }
    bool getValueOverrideFilter(Variant const& value) const;
    void getValueOverride(Variant const& value, bool& filter) const;
    void describeValueOverride(std::string& text) const;

    void setTransform(std::string const& destination);

    static std::string getLevelText(uint32_t level);
    static TokenLevel parseLevelText(std::string const& text);
    static std::string ngramsToString(NGram n);
    static NGram parseNGramType(std::string const& text);
    static std::string flagsToString(uint32_t flags);
    void encode(std::string& out) const;
    Variant asSDKLanguageVariant() const;

private:
    void generateSizeAliases();

    LanguageKey _key;
    ZtVariantFormat _format = ztUndefined;
    LanguageTokenId _id = 0;
    TokenLevel _level = IndexNone;
    uint32_t _valueMax = 0;
    std::string _description;
    std::vector<ConstLanguageTokenPtr> _aliases;
    uint32_t _flags = 0;
    uint32_t _thread = 0;
    std::map<std::string, ValueAlias> _valueAliases;
    uint32_t _maxLen = 0;
    uint32_t _minLen = 0;
    uint16_t _maxValueLen = 256;
    NGram _nGrams = none;
    double _threshold = 1.0;
    bool _deprecated = false;
    std::map<Variant, Override> _valueOverrides;
    std::shared_ptr<Transform const> _transform;
};

} // namespace zt
