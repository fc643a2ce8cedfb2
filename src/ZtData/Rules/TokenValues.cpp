#include "ZtData/Rules/TokenValues.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/Language.h"

#include <limits>

namespace zt {

namespace {

TokenInfo::PackedValue packWord(uint64_t low, uint64_t value)
{
    TokenInfo::PackedValue slot;
    slot._word = value << 32 | low;
    return slot;
}

} // namespace

TokenValues::TokenValues() = default;

TokenValues::TokenValues(Language const& language, uint32_t slotsPerKey)
{
    reset(language, slotsPerKey);
}

void TokenValues::reset(Language const& language, uint32_t slotsPerKey)
{
    uint32_t const n = language.tokenCount();
    _values.clear();
    _values.reserve(n);
    _counts.assign(n, 0);
    _flags.assign(n, 0);
    _tokens.clear();
    _tokens.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        _values.emplace_back(slotsPerKey);
        _tokens.push_back(language.getToken(i));
    }
    ZtAssert(_values.size() == _tokens.size());
}

void TokenValues::updateTokens(Language const& language, uint32_t slotsPerKey)
{
    uint32_t const n = language.tokenCount();
    ZtAssert(_values.size() <= language.tokenCount());
    ZtAssert(_values.size() == _tokens.size());
    for (uint32_t i = static_cast<uint32_t>(_values.size()); i < n; ++i) {
        _values.emplace_back(slotsPerKey);
        _tokens.push_back(language.getToken(i));
        _counts.push_back(0);
        _flags.push_back(0);
    }
}

void TokenValues::add(uint32_t keyId, Variant const& value)
{
    checkKey(keyId);
    if (_flags[keyId] & Masked)
        return;
    uint16_t& count = _counts[keyId];
    // The count is 16 bits wide: a key already holding the most values keeps them and takes no more.
    if (count == std::numeric_limits<uint16_t>::max())
        return;
    _flags[keyId] &= static_cast<uint8_t>(~Packed);
    auto& slots = _values[keyId].values;
    if (count == slots.size())
        slots.emplace_back();
    slots[count]._ptr = &value;
    ++count;
    _empty = false;
}

void TokenValues::addSlot(uint32_t keyId, TokenInfo::PackedValue slot, bool packed)
{
    checkKey(keyId);
    if (_flags[keyId] & Masked)
        return;
    _empty = false;
    uint16_t& count = _counts[keyId];
    if (count == 0) {
        if (packed)
            _flags[keyId] |= Packed;
        else
            _flags[keyId] &= static_cast<uint8_t>(~Packed);
    } else if (bool(_flags[keyId] & Packed) != packed) {
        return;
    }
    auto& slots = _values[keyId].values;
    std::size_t n = count;
    ZtAssert(slots.size() > 0);
    if (n == slots.size())
        --n;
    slots[n] = slot;
    count = static_cast<uint16_t>(n + 1);
}

void TokenValues::addNoGrow(uint32_t keyId, Variant const& value)
{
    TokenInfo::PackedValue slot;
    slot._ptr = &value;
    addSlot(keyId, slot, false);
}

void TokenValues::addNoGrow(uint32_t keyId, IPv4Val value)
{
    addSlot(keyId, packWord(0x40080, value.address), true);
}

void TokenValues::addNoGrow(uint32_t keyId, uint8_t value)
{
    addSlot(keyId, packWord(0x10002, value), true);
}

void TokenValues::addNoGrow(uint32_t keyId, uint16_t value)
{
    addSlot(keyId, packWord(0x20004, value), true);
}

void TokenValues::clear()
{
    std::fill(_counts.begin(), _counts.end(), uint16_t(0));
    _empty = true;
}

Variant const& TokenValues::getValue(uint32_t keyId, std::size_t offset) const
{
    checkKey(keyId);
    if (offset >= _counts[keyId])
        ThrowException(Exception(i18n("Token value request out of bounds"), "Rules", 1), __PRETTY_FUNCTION__,
                       __LINE__);
    ZtAssert(offset < _values[keyId].values.size());
    TokenInfo::PackedValTrnsfrm const f{bool(_flags[keyId] & Packed)};
    Variant const* value = f(_values[keyId].values[offset]);
    ZtAssert(value != nullptr);
    return *value;
}

ConstLanguageTokenPtr const& TokenValues::getToken(uint32_t keyId) const
{
    ZtAssert(keyId < _tokens.size());
    return _tokens[keyId];
}

void TokenValues::getKeys(std::vector<LanguageKey>& keys) const
{
    for (std::size_t i = 0; i < _counts.size(); ++i)
        if (_counts[i] != 0)
            keys.push_back(_tokens[i]->key());
}

void TokenValues::getKeyIds(std::vector<uint32_t>& ids) const
{
    for (std::size_t i = 0; i < _counts.size(); ++i)
        if (_counts[i] != 0)
            ids.push_back(static_cast<uint32_t>(i));
}

void TokenValues::clearMask()
{
    for (auto& f : _flags)
        f &= static_cast<uint8_t>(~Masked);
}

void TokenValues::setMaskKey(uint32_t keyId)
{
    checkKey(keyId);
    _flags[keyId] |= Masked;
}

void TokenValues::invertMask()
{
    for (auto& f : _flags)
        f ^= Masked;
}

} // namespace zt
