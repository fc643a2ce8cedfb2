#include "ZtData/Language/LanguageToken.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Values/VariantCast.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <algorithm>
#include <limits>

namespace zt {

namespace {

Variant const& emptyVariant()
{
    static Variant const empty;
    return empty;
}

} // namespace

LanguageTokenPtr LanguageToken::makeToken(LanguageKey const& key, ZtVariantFormat format, LanguageTokenId id,
                                          TokenLevel level, uint32_t valueMax, uint32_t flags, uint32_t thread,
                                          uint32_t maxLen, uint32_t minLen, uint16_t maxValueLen, NGram nGrams)
{
    auto t = std::make_shared<LanguageToken>();
    t->_key = key;
    t->_format = format;
    t->_id = id;
    t->_level = level;
    t->_valueMax = valueMax;
    t->_flags = flags;
    t->_thread = thread;
    t->_maxLen = maxLen;
    t->_minLen = minLen;
    t->_maxValueLen = maxValueLen;
    t->_nGrams = nGrams;
    return t;
}

LanguageTokenPtr LanguageToken::makeToken(LanguageToken const& source, LanguageTokenId id)
{
    auto t = std::make_shared<LanguageToken>(source);
    t->_id = id;
    return t;
}

void LanguageToken::setFlags(uint32_t flags)
{
    if ((flags & BUCKET) && !(_flags & BUCKET))
        generateSizeAliases();
    _flags = flags;
    if (!_valueAliases.empty())
        _flags |= ALIASES;
}

void LanguageToken::generateSizeAliases()
{
    uint64_t largest = std::numeric_limits<uint64_t>::max();
    if (_format == ztUInt8)
        largest = 255;
    else if (_format == ztUInt16)
        largest = 65535;
    else if (_format == ztUInt32)
        largest = 4294967295ULL;
    _valueAliases.clear();
    _valueAliases.emplace("0", ValueAlias{"0 B", "$alias"});
    static std::pair<char const*, uint64_t> const units[] = {
        {"B", 1}, {"KB", 1ULL << 10}, {"MB", 1ULL << 20}, {"GB", 1ULL << 30}, {"TB", 1ULL << 40}, {"PB", 1ULL << 50},
    };
    for (auto const& [unitName, unit] : units) {
        for (uint64_t m = 1; m < 1024; ++m) {
            uint64_t const v = m * unit;
            if (v > largest)
                break;
            _valueAliases.emplace(std::to_string(v), ValueAlias{std::to_string(m) + " " + unitName, "$alias"});
        }
    }
}

void LanguageToken::addValueAlias(std::string const& value, std::string const& alias, std::string const& format)
{
    _valueAliases[value] = ValueAlias{alias, format};
    _flags |= ALIASES;
}

void LanguageToken::copyValueAliases(LanguageToken const& other)
{
    for (auto const& entry : other._valueAliases)
        _valueAliases.insert(entry);
    _flags |= ALIASES;
}

bool LanguageToken::getValueAlias(std::string const& value, std::string& alias, std::string& format) const
{
    auto it = _valueAliases.find(value);
    if (it == _valueAliases.end())
        return false;
    alias = it->second.alias;
    format = it->second.format;
    return true;
}

bool LanguageToken::getValueOverrideFilter(Variant const& value) const
{
    auto it = _valueOverrides.find(value);
    return it != _valueOverrides.end() && it->second.filter;
}

void LanguageToken::getValueOverride(Variant const& value, bool& filter) const
{
    auto it = _valueOverrides.find(value);
    if (it == _valueOverrides.end())
        it = _valueOverrides.find(emptyVariant());
    if (it != _valueOverrides.end())
        filter = it->second.filter;
}

void LanguageToken::describeValueOverride(std::string& text) const
{
    for (auto const& [value, override] : _valueOverrides) {
        text += name();
        text += ',';
        if (value.format() != ztUndefined)
            text += as<std::string>(value);
        text += ',';
        text += override.filter ? "filter" : "keep";
        text += '\n';
    }
}

void LanguageToken::setTransform(std::string const& destination)
{
    _flags |= TRANSFORM;
    _transform = std::make_shared<Transform const>(destination);
}

std::string LanguageToken::getLevelText(uint32_t level)
{
    switch (level) {
    case IndexFilter:
        return "IndexFilter";
    case IndexNone:
        return "IndexNone";
    case IndexValues:
        return "IndexValues";
    default:
        return "IndexKeys";
    }
}

LanguageToken::TokenLevel LanguageToken::parseLevelText(std::string const& text)
{
    std::string const t = boost::algorithm::to_lower_copy(text);
    if (t.empty() || t == "filter" || t == "indexfilter")
        return IndexFilter;
    if (t == "keep" || t == "noindex" || t == "indexnone")
        return IndexNone;
    if (t == "keepkeys" || t == "indexkeys")
        return IndexKeys;
    if (t == "keepvalues" || t == "indexvalues")
        return IndexValues;
    ThrowException(Exception(fi18n("Unsupported index level: %1%", text), "", 1), __PRETTY_FUNCTION__, __LINE__);
}

std::string LanguageToken::ngramsToString(NGram n)
{
    switch (n) {
    case edge:
        return "edge";
    case all:
        return "all";
    case allvalue:
        return "allvalue";
    default:
        return "none";
    }
}

LanguageToken::NGram LanguageToken::parseNGramType(std::string const& text)
{
    std::string const t = boost::algorithm::to_lower_copy(text);
    if (t == "none")
        return none;
    if (t == "all")
        return all;
    if (t == "edge")
        return edge;
    if (t == "allvalue")
        return allvalue;
    ThrowException(Exception(fi18n("Unsupported N-Gram type: ") + text, "", 1), __PRETTY_FUNCTION__, __LINE__);
}

std::string LanguageToken::flagsToString(uint32_t flags)
{
    std::string out;
    auto add = [&](uint32_t bit, char const* word) {
        if (flags & bit) {
            out += word;
            out += ',';
        }
    };
    add(SINGLETON, "singleton");
    add(HIDDEN, "hidden");
    add(DEPRECATED, "deprecated");
    add(ALIASES, "aliases");
    add(TRANSFORM, "transform");
    switch (flags & KEY_ACTION_MASK) {
    case KeyHidden:
        out += "keyhidden,";
        break;
    case KeyOpen:
        out += "keyopen,";
        break;
    case KeyClose:
        out += "keyclose,";
        break;
    case KeyAuto:
        out += "keyauto,";
        break;
    default:
        break;
    }
    add(PROTECTEDVALUE, "protectedvalue");
    add(PROTECTEDTOKEN, "protectedtoken");
    add(TRANSIENT, "transient");
    add(ENTITY, "entity");
    add(BUCKET, "bucket");
    if (!out.empty())
        out.pop_back();
    return out;
}

void LanguageToken::encode(std::string& out) const
{
    out = name();
    out += ',';
    out += _description;
    out += ',' + std::to_string(unsigned(_format));
    out += ',' + std::to_string(unsigned(_level));
    out += ',' + std::to_string(_valueMax);
}

Variant LanguageToken::asSDKLanguageVariant() const
{
    Variant v;
    v.setText(_description.data(), std::min<std::size_t>(_description.size(), 255));
    v.setFormat(static_cast<unsigned short>(_format));
    return v;
}

} // namespace zt
