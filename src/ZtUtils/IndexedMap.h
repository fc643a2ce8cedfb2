#pragma once

// An insertion-ordered table of values addressed both by name and by a small index (the
// position of the value). The index type bounds the table: it never holds more entries than
// the index can number, so an index never wraps onto another entry.

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace zt {

template <class Key, class Value, class Index>
class IndexedMap {
public:
    using items_type = std::vector<Value>;
    using const_iterator = typename items_type::const_iterator;
    using iterator = typename items_type::iterator;

    static constexpr std::size_t MAX_ENTRIES = std::size_t(std::numeric_limits<Index>::max()) + 1;

    /// A new name appends the value and takes the next index; an existing name keeps its index
    /// and gets the new value. A table that is full refuses a new name.
    Index assign_and_push(Key const& key, Value const& value)
    {
        auto it = _index.find(key);
        if (it != _index.end()) {
            _items[it->second] = value;
            return it->second;
        }
        if (_items.size() >= MAX_ENTRIES) {
            ThrowException(Exception(fi18n("The table cannot hold more than %1% entries", MAX_ENTRIES), "Utils", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        Index const index = static_cast<Index>(_items.size());
        _items.push_back(value);
        _index.emplace(key, index);
        return index;
    }

    bool exists(Key const& key) const { return _index.count(key) != 0; }

    /// The index of a name; an unknown name is an error.
    Index operator[](Key const& key) const
    {
        auto it = _index.find(key);
        if (it == _index.end()) {
            ThrowException(Exception(fi18n("No entry with that name"), "Utils", 1), __PRETTY_FUNCTION__, __LINE__);
        }
        return it->second;
    }

    /// The value at an index; an index beyond the table is an error.
    Value const& at(Index index) const
    {
        if (std::size_t(index) >= _items.size()) {
            ThrowException(Exception(fi18n("No entry with index %1%", unsigned(index)), "Utils", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        }
        return _items[index];
    }
    Value& at(Index index) { return const_cast<Value&>(static_cast<IndexedMap const&>(*this).at(index)); }

    std::size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    void clear()
    {
        _items.clear();
        _index.clear();
    }

    /// The values in index order.
    const_iterator begin() const { return _items.begin(); }
    const_iterator end() const { return _items.end(); }
    iterator begin() { return _items.begin(); }
    iterator end() { return _items.end(); }

    /// The names with their indexes, in name order.
    std::map<Key, Index> const& names() const { return _index; }

private:
    items_type _items;
    std::map<Key, Index> _index;
};

} // namespace zt
