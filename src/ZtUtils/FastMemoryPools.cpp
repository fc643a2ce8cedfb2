#include "ZtUtils/FastMemoryPools.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Exception.h"

#include <boost/exception/enable_error_info.hpp>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace zt {
namespace {

constexpr size_t blockHeader = sizeof(FastMemPoolImpl::MemBlock);
constexpr size_t pageSize = 4096;

[[noreturn]] void throwBadAlloc(char const* function, int line)
{
    ThrowException(boost::enable_error_info(std::bad_alloc()), function, line);
}

// Where `bytes` bytes aligned to `alignment` would start in the block, or null when they do not fit.
char* fitIn(FastMemPoolImpl::MemBlock* block, size_t bytes, size_t alignment)
{
    auto* const start = reinterpret_cast<char*>(block);
    size_t const used = size_t(block->current - start);
    size_t const offset = (used + alignment - 1) & ~(alignment - 1);
    if (offset > block->size || bytes > block->size - offset) {
        return nullptr;
    }
    return start + offset;
}

} // namespace

FastMemPoolImpl::~FastMemPoolImpl()
{
    freeMemory();
}

FastMemPoolImpl::MemBlock* FastMemPoolImpl::createBlock(size_t bytes, MemBlock* previous)
{
    if (bytes > SIZE_MAX / 4 - blockHeader - pageSize) {
        throwBadAlloc(__PRETTY_FUNCTION__, __LINE__);
    }
    // The smallest multiple of the page size strictly above the request and its header, plus twice the
    // block before it: each block at least doubles the last.
    size_t size = ((bytes + blockHeader) / pageSize) * pageSize + pageSize;
    if (previous != nullptr) {
        size += 2 * previous->size;
    }
    auto* const block = static_cast<MemBlock*>(std::malloc(size));
    if (block == nullptr) {
        throwBadAlloc(__PRETTY_FUNCTION__, __LINE__);
    }
    block->size = size;
    block->current = reinterpret_cast<char*>(block) + blockHeader;
    block->previous = previous;
    block->next = nullptr;
    if (previous != nullptr) {
        previous->next = block;
    }
    return block;
}

void* FastMemPoolImpl::allocate(size_t bytes, size_t alignment)
{
    // A new block is sized for the request; alignments beyond the header's need their slack on top.
    size_t const request = alignment > blockHeader ? bytes + alignment : bytes;
    if (_current == nullptr) {
        _current = createBlock(request, nullptr);
    } else if (_current->previous != nullptr && fitIn(_current->previous, bytes, alignment) != nullptr) {
        _current = _current->previous;
    } else {
        while (fitIn(_current, bytes, alignment) == nullptr) {
            if (_current->next != nullptr) {
                _current = _current->next;
            } else {
                _current = createBlock(request, _current);
                break;
            }
        }
    }
    char* const ptr = fitIn(_current, bytes, alignment);
    ZtAssert(ptr != nullptr);
    _current->current = ptr + bytes;
    return ptr;
}

void FastMemPoolImpl::reset()
{
    if (_current == nullptr) {
        return;
    }
    MemBlock* newest = _current;
    while (newest->next != nullptr) {
        newest = newest->next;
    }
    MemBlock* block = newest;
    for (;;) {
        block->current = reinterpret_cast<char*>(block) + blockHeader;
        if (block->previous == nullptr) {
            break;
        }
        block = block->previous;
    }
    _current = block;
}

void FastMemPoolImpl::freeMemory()
{
    if (_current == nullptr) {
        return;
    }
    MemBlock* block = _current;
    while (block->next != nullptr) {
        block = block->next;
    }
    while (block != nullptr) {
        MemBlock* const previous = block->previous;
        std::free(block);
        block = previous;
    }
    _current = nullptr;
}

FastSingleChunkMemPool::FastSingleChunkMemPool(size_t objectSize, size_t initialCount)
    : _initialCount(initialCount == 0 ? 1 : initialCount)
    , _objectSize(objectSize < sizeof(void*) ? sizeof(void*) : objectSize)
{
}

FastSingleChunkMemPool::~FastSingleChunkMemPool()
{
    release();
}

void FastSingleChunkMemPool::addChunk()
{
    size_t count = _initialCount;
    MemChunk* last = m_first;
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    if (last != nullptr) {
        count = last->count * 2;
    }
    if (count > (SIZE_MAX - sizeof(MemChunk)) / _objectSize) {
        throwBadAlloc(__PRETTY_FUNCTION__, __LINE__);
    }
    auto* const chunk = static_cast<MemChunk*>(std::malloc(count * _objectSize + sizeof(MemChunk)));
    if (chunk == nullptr) {
        throwBadAlloc(__PRETTY_FUNCTION__, __LINE__);
    }
    auto** const slots = static_cast<void**>(std::malloc((m_numSlots + count) * sizeof(void*)));
    if (slots == nullptr) {
        std::free(chunk);
        throwBadAlloc(__PRETTY_FUNCTION__, __LINE__);
    }
    chunk->count = count;
    chunk->next = nullptr;
    if (last != nullptr) {
        last->next = chunk;
    } else {
        m_first = chunk;
    }
    // Every slot of the old array is handed out, so none of its entries needs to survive.
    char* const first = reinterpret_cast<char*>(chunk) + sizeof(MemChunk);
    for (size_t i = 0; i < count; ++i) {
        slots[m_numSlots + i] = first + i * _objectSize;
    }
    std::free(m_slots);
    m_slots = slots;
    m_numSlots += count;
}

void* FastSingleChunkMemPool::allocate()
{
    if (m_index >= m_numSlots) {
        addChunk();
    }
    ZtAssert(m_index < m_numSlots);
    return m_slots[m_index++];
}

void FastSingleChunkMemPool::deallocate(void* p)
{
    ZtAssert(p);
    ZtAssert(m_first);
    ZtAssert(m_index > 0);
    m_slots[--m_index] = p;
}

void FastSingleChunkMemPool::freeMemory()
{
    if (m_index == 0) {
        release();
    }
}

void FastSingleChunkMemPool::release()
{
    MemChunk* chunk = m_first;
    while (chunk != nullptr) {
        MemChunk* const next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
    std::free(m_slots);
    m_first = nullptr;
    m_slots = nullptr;
    m_index = 0;
    m_numSlots = 0;
}

} // namespace zt
