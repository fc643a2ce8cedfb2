#pragma once

// Fixed-capacity containers for hot paths: their storage is allocated once and
// never grows, so no push or pop allocates.

#include "ZtCore/Exception.h"
#include "ZtCore/Assert.h"

#include <cstdint>

namespace zt {

/// An array whose size is chosen once at run time.
template <class T>
class StaticArray {
public:
    StaticArray() = default;
    StaticArray(StaticArray const&) = delete;
    StaticArray& operator=(StaticArray const&) = delete;
    ~StaticArray() { deallocate(); }

    /// Creates `n` default-constructed elements; a second call without
    /// deallocate() throws.
    void allocate(uint32_t n)
    {
        if (_objects != nullptr) {
            ThrowException(Exception("Array cannot be reinitalized", "", 1), __PRETTY_FUNCTION__, __LINE__);
        }
        _objects = new T[n]();
        _size = n;
    }

    void deallocate()
    {
        delete[] _objects;
        _objects = nullptr;
        _size = 0;
    }

    uint32_t size() const { return _size; }

    T& operator[](uint32_t index)
    {
        ZT_ASSERT(_objects != NULL && index < size());
        return _objects[index];
    }
    T const& operator[](uint32_t index) const
    {
        ZT_ASSERT(_objects != NULL && index < size());
        return _objects[index];
    }

private:
    uint32_t _size = 0;
    T* _objects = nullptr;
};

/// A first-in first-out ring of fixed capacity. Pushing into a full ring
/// overwrites the oldest element.
template <class T>
class CircularQueue {
public:
    CircularQueue() = default;
    explicit CircularQueue(uint32_t capacity) { allocate(capacity); }

    void allocate(uint32_t capacity)
    {
        if (_array.size() != 0) {
            ThrowException(Exception("Queue cannot be reinitalized", "", 1), __PRETTY_FUNCTION__, __LINE__);
        }
        _array.allocate(capacity);
        reset();
    }

    void deallocate()
    {
        _array.deallocate();
        reset();
    }

    /// Empties the ring; the elements themselves are left as they are.
    void reset()
    {
        _front = 0;
        _back = capacity() - 1;
        _count = 0;
    }

    uint32_t capacity() const { return _array.size(); }
    uint32_t size() const { return _count; }
    bool empty() const { return _count == 0; }
    bool full() const { return _count == capacity(); }

    void push(T const& value)
    {
        ZT_ASSERT(capacity() > 0);
        _back = (_back + 1) % capacity();
        _array[_back] = value;
        if (full()) {
            _front = (_front + 1) % capacity();
        } else {
            ++_count;
        }
    }

    T& front()
    {
        ZT_ASSERT(!empty());
        return _array[_front];
    }
    T& back()
    {
        ZT_ASSERT(!empty());
        return _array[_back];
    }

    void pop()
    {
        ZT_ASSERT(!empty());
        _front = (_front + 1) % capacity();
        --_count;
    }

    T& elementFromFront(uint32_t nthElement)
    {
        ZT_ASSERT(!empty() && nthElement < size());
        return _array[(_front + nthElement) % capacity()];
    }

private:
    StaticArray<T> _array;
    uint32_t _front = 0;
    uint32_t _back = 0;
    uint32_t _count = 0;
};

} // namespace zt
