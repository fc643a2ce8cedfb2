#pragma once

// The meta values of one session (or packet) by key id, as rules read them. Values are held by
// reference to the caller's typed values, or, for the packet decoder's fixed-capacity fill, small
// values are packed into the 8-byte slot itself.

#include "ZtCore/Assert.h"
#include "ZtData/Language/LanguageKey.h"
#include "ZtData/Language/LanguageToken.h"
#include "ZtUtils/Values/Variant.h"

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace zt {

class Language;

struct TokenInfo {
    // A slot: a pointer to the caller's value, or the first 8 bytes of a small typed value.
    union PackedValue {
        Variant const* _ptr;
        uint64_t _word;
        PackedValue() : _word(0) {}
    };
    static_assert(sizeof(PackedValue) == 8);

    // Turns a slot into the value it stands for, by the key's packed bit.
    struct PackedValTrnsfrm {
        bool packed = false;
        Variant const* operator()(PackedValue const& slot) const
        {
            return packed ? reinterpret_cast<Variant const*>(&slot._word) : slot._ptr;
        }
    };

    explicit TokenInfo(std::size_t n = 0) : values(n) {}

    boost::container::small_vector<PackedValue, 1> values;
};

class TokenValues {
public:
    // A 32-bit address as a typed IPv4 value holds it.
    struct IPv4Val {
        uint32_t address;
    };

    // The current values of one key, in the order added.
    class ValueRange {
    public:
        class iterator {
        public:
            using iterator_category = std::random_access_iterator_tag;
            using value_type = Variant const*;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = Variant const*;
            iterator() = default;
            iterator(TokenInfo::PackedValue const* slot, TokenInfo::PackedValTrnsfrm f) : _slot(slot), _f(f) {}
            Variant const* operator*() const { return _f(*_slot); }
            Variant const* operator[](difference_type n) const { return _f(_slot[n]); }
            iterator& operator++()
            {
                ++_slot;
                return *this;
            }
            iterator operator++(int)
            {
                iterator old = *this;
                ++_slot;
                return old;
            }
            iterator& operator+=(difference_type n)
            {
                _slot += n;
                return *this;
            }
            iterator operator+(difference_type n) const { return iterator(_slot + n, _f); }
            difference_type operator-(iterator const& other) const { return _slot - other._slot; }
            bool operator==(iterator const& other) const { return _slot == other._slot; }
            bool operator!=(iterator const& other) const { return _slot != other._slot; }

        private:
            TokenInfo::PackedValue const* _slot = nullptr;
            TokenInfo::PackedValTrnsfrm _f;
        };

        ValueRange(TokenInfo::PackedValue const* first, std::size_t n, bool packed)
            : _begin(first, {packed}), _end(first + n, {packed})
        {
        }
        iterator begin() const { return _begin; }
        iterator end() const { return _end; }
        std::size_t size() const { return static_cast<std::size_t>(_end - _begin); }
        bool empty() const { return _begin == _end; }

    private:
        iterator _begin;
        iterator _end;
    };

    TokenValues();
    TokenValues(Language const& language, uint32_t slotsPerKey);

    void reset(Language const& language, uint32_t slotsPerKey);
    void updateTokens(Language const& language, uint32_t slotsPerKey);

    // Growing fill: stores a reference; the caller keeps the value alive and unchanged.
    void add(uint32_t keyId, Variant const& value);
    void add(uint32_t keyId, Variant&& value) = delete; // a temporary would be read after it is gone
    // Fixed-capacity fill: when the key's slots are full the last one is overwritten.
    void addNoGrow(uint32_t keyId, Variant const& value);
    void addNoGrow(uint32_t keyId, Variant&& value) = delete;
    void addNoGrow(uint32_t keyId, IPv4Val value);
    void addNoGrow(uint32_t keyId, uint8_t value);
    void addNoGrow(uint32_t keyId, uint16_t value);

    void clear();
    bool isEmpty() const { return _empty; }
    unsigned totalKeys() const { return static_cast<unsigned>(_values.size()); }

    Variant const& getValue(uint32_t keyId, std::size_t offset) const;
    // Inline: rules call it for every criterion of every session.
    ValueRange getValues(uint32_t keyId) const
    {
        checkKey(keyId);
        return ValueRange(_values[keyId].values.data(), _counts[keyId], bool(_flags[keyId] & Packed));
    }
    ConstLanguageTokenPtr const& getToken(uint32_t keyId) const;
    void getKeys(std::vector<LanguageKey>& keys) const;
    void getKeyIds(std::vector<uint32_t>& ids) const;

    void clearMask();
    void setMaskKey(uint32_t keyId);
    void invertMask();

private:
    enum keyflags : uint8_t { Packed = 1, Masked = 2 };

    void checkKey(uint32_t keyId) const
    {
        ZtAssert(keyId < _values.size());
        ZtAssert(keyId < _counts.size());
        ZtAssert(keyId < _flags.size());
    }
    void addSlot(uint32_t keyId, TokenInfo::PackedValue slot, bool packed);

    bool _empty = true;
    boost::container::small_vector<uint16_t, 20> _counts;
    boost::container::small_vector<uint8_t, 24> _flags;
    boost::container::small_vector<TokenInfo, 18> _values;
    std::vector<ConstLanguageTokenPtr> _tokens;
};

} // namespace zt
