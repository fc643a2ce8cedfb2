#pragma once

// A fixed-size page: an optional custom header at offset 0, then objects packed
// in commit order. Pages of variable-sized objects keep an offset table that
// grows down from the page end, one 32-bit entry per object.

#include "ZtCore/Assert.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

namespace zt {

/// Owns or borrows the page's buffer.
class MemPageConstruct {
protected:
    /// A page over a buffer the caller owns.
    MemPageConstruct(uint8_t* buffer, uint32_t pageSize, uint32_t headerSize, uint32_t objectSize);
    /// A page that allocates its own buffer and frees it with the page.
    MemPageConstruct(uint32_t pageSize, uint32_t headerSize, uint32_t objectSize);
    ~MemPageConstruct();

    MemPageConstruct(MemPageConstruct const&) = delete;
    MemPageConstruct& operator=(MemPageConstruct const&) = delete;

    uint8_t* _pageBuffer;
    bool _ownsBuffer;
    uint32_t _pageSize;
};

class MemPage : public MemPageConstruct {
public:
    enum Flags : uint32_t {
        FixedSize = 1,
        NoIndex = 2,
        Align8 = 8,
        Flag16 = 16,
    };

    MemPage(uint8_t* buffer, uint32_t pageSize, uint32_t headerSize, uint32_t objectSize, uint32_t flags);
    MemPage(uint32_t pageSize, uint32_t headerSize, uint32_t objectSize, uint32_t flags);

    uint32_t pageSize() const { return _pageSize; }
    uint32_t headerSize() const { return _headerSize; }
    uint32_t getFlags() const { return _flags; }
    uint8_t* getRaw() const { return _pageBuffer; }
    uint32_t size() const { return _objectCount; }
    bool empty() const { return _objectCount == 0; }
    uint32_t usedBytes() const { return _objectPos - _objectStart; }

    uint32_t alignment() const { return (_flags & Align8) ? 8 : 1; }

    template <class T>
    void align(T& value) const
    {
        T const a = static_cast<T>(alignment());
        value = static_cast<T>((value + a - 1) / a * a);
    }

    /// Bytes that a new object may use.
    uint32_t freeBytes() const;

    /// Forgets every object; the bytes stay as they are.
    void clear()
    {
        _objectPos = _objectStart;
        _objectCount = 0;
    }
    /// Zero-fills the whole buffer, then clears.
    void zero();

    void pop_back();

    template <class H>
    H* header() const
    {
        if (_headerSize == 0) {
            throwNoHeader();
        }
        return reinterpret_cast<H*>(_pageBuffer);
    }

    /// Where an object of `size` bytes would start and the bytes left after it,
    /// or (null, 0) when it does not fit.
    template <class T>
    std::pair<T*, uint32_t> next(uint32_t size) const
    {
        uint32_t remaining = 0;
        uint8_t* place = nextPosition(size, remaining);
        return {reinterpret_cast<T*>(place), remaining};
    }

    template <class T>
    T* nextNoMax(uint32_t size) const
    {
        uint32_t remaining = 0;
        return reinterpret_cast<T*>(nextPosition(size, remaining));
    }

    /// Appends the object the caller wrote at the place that next() gave.
    template <class Object>
    void commit(Object* object, uint32_t size)
    {
        ZT_ASSERT(object == (Object *)(_pageBuffer + _objectPos));
        commitBytes(size);
    }

    template <class T>
    T* read(uint32_t index) const
    {
        return reinterpret_cast<T*>(readPosition(index));
    }

    uint32_t getObjectPos(uint32_t index) const;
    uint32_t getOffsetPos(uint32_t index) const { return _pageSize - 4 * index - 4; }

    /// Random-access iterator over the objects, checked on every step.
    template <class T>
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;

        iterator() = default;
        iterator(MemPage const* page, int64_t index) : _page(page), _index(index) {}

        T& operator*() const { return *_page->read<T>(static_cast<uint32_t>(_index)); }
        T* operator->() const { return _page->read<T>(static_cast<uint32_t>(_index)); }
        T& operator[](difference_type n) const { return *(*this + n); }

        iterator& operator+=(difference_type n)
        {
            int64_t index = _index + n;
            ZT_ASSERT(index >= 0 && index <= static_cast<int64_t>(_page->size()));
            _index = index;
            return *this;
        }
        iterator& operator-=(difference_type n) { return *this += -n; }
        iterator& operator++() { return *this += 1; }
        iterator& operator--() { return *this -= 1; }
        iterator operator++(int)
        {
            iterator old = *this;
            *this += 1;
            return old;
        }
        iterator operator--(int)
        {
            iterator old = *this;
            *this -= 1;
            return old;
        }
        iterator operator+(difference_type n) const
        {
            iterator it = *this;
            return it += n;
        }
        friend iterator operator+(difference_type n, iterator const& it) { return it + n; }
        iterator operator-(difference_type n) const
        {
            iterator it = *this;
            return it -= n;
        }
        difference_type operator-(iterator const& other) const { return _index - other._index; }

        bool operator==(iterator const& other) const { return _page == other._page && _index == other._index; }
        bool operator!=(iterator const& other) const { return !(*this == other); }
        bool operator<(iterator const& other) const { return _index < other._index; }
        bool operator>(iterator const& other) const { return _index > other._index; }
        bool operator<=(iterator const& other) const { return _index <= other._index; }
        bool operator>=(iterator const& other) const { return _index >= other._index; }

        int64_t index() const { return _index; }

    private:
        MemPage const* _page = nullptr;
        int64_t _index = 0;
    };

    template <class T>
    iterator<T> begin() const
    {
        return iterator<T>(this, 0);
    }
    template <class T>
    iterator<T> end() const
    {
        return iterator<T>(this, size());
    }

private:
    void initialise(uint32_t headerSize, uint32_t objectSize, uint32_t flags);
    uint8_t* nextPosition(uint32_t size, uint32_t& remaining) const;
    void commitBytes(uint32_t size);
    uint8_t* readPosition(uint32_t pos) const;
    [[noreturn]] static void throwNoHeader();

    uint32_t _flags;
    uint32_t _headerSize;
    uint32_t _objectSize;
    uint32_t _objectCount;
    uint32_t _objectPos;
    uint32_t _objectStart;
};

/// A typed view of a page whose objects are T and whose custom header is H.
/// It adds no member, so a page is viewed in place through page_cast().
template <class T, class H>
class TypedPage : public MemPage {
public:
    using value_type = T;
    using header_type = H;
    using iterator = MemPage::iterator<T>;

    TypedPage() = delete;

    static TypedPage* page_cast(MemPage* page)
    {
        ZT_ASSERT(page && (page->getFlags() & MemPage::NoIndex) == 0);
        ZT_ASSERT(sizeof(header_type) == page->headerSize());
        return static_cast<TypedPage*>(page);
    }

    uint32_t size() const { return MemPage::size(); }
    T* at(size_t i) const { return read<T>(static_cast<uint32_t>(i)); }
    T* front() const { return at(0); }
    T* back() const { return at(size() - 1); }
    iterator begin() const { return MemPage::begin<T>(); }
    iterator end() const { return MemPage::end<T>(); }
    H* header() const
    {
        ZT_ASSERT(headerSize());
        return MemPage::header<H>();
    }
};

} // namespace zt
