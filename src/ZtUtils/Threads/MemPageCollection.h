#pragma once

// A growable sequence of objects spread over pages of one pool. It takes empty
// pages from a pipeline as it grows and, when its owner is done, hands all its
// pages on to another pipeline in one step, in order, or gives them back. A
// session and its meta items travel through the pipeline this way.

#include "ZtCore/Exception.h"
#include "ZtUtils/Threads/ThreadPipeline.h"

#include <boost/exception/info.hpp>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace zt {

using CollectionSizeInfo = boost::error_info<struct collection_size_tag, uint64_t>;
using PoolCapacityInfo = boost::error_info<struct pool_capacity_tag, uint64_t>;
using PipelineSizesInfo = boost::error_info<struct pipeline_sizes_tag, std::string>;

template <class T>
class MemPageCollectionV {
public:
    class PoolException : public Exception {
    public:
        explicit PoolException(std::string const& message) : Exception(message, "", 1) {}
    };

    /// A position: a page of the collection and an object index within it.
    template <bool Const>
    class iterator_base {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, T const*, T*>;
        using reference = std::conditional_t<Const, T const&, T&>;

        iterator_base() = default;
        iterator_base(std::vector<MemPage*> const* pages, size_t page, uint64_t index)
            : _pages(pages), _page(page), _index(index)
        {
            normalise();
        }
        template <bool C = Const, class = std::enable_if_t<C>>
        iterator_base(iterator_base<false> const& other) : iterator_base(other._pages, other._page, other._index)
        {
        }

        reference operator*() const { return *(*_pages)[_page]->template read<T>(static_cast<uint32_t>(_index)); }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type n) const { return *(*this + n); }

        iterator_base& operator+=(difference_type n)
        {
            if (n >= 0) {
                _index += static_cast<uint64_t>(n);
                normalise();
            } else {
                uint64_t back = static_cast<uint64_t>(-n);
                while (back > _index) {
                    back -= _index;
                    ZT_ASSERT(_page > 0);
                    --_page;
                    _index = pageObjects(_page);
                }
                _index -= back;
            }
            return *this;
        }
        iterator_base& operator-=(difference_type n) { return *this += -n; }
        iterator_base& operator++() { return *this += 1; }
        iterator_base& operator--() { return *this -= 1; }
        iterator_base operator++(int)
        {
            iterator_base old = *this;
            *this += 1;
            return old;
        }
        iterator_base operator--(int)
        {
            iterator_base old = *this;
            *this -= 1;
            return old;
        }
        iterator_base operator+(difference_type n) const
        {
            iterator_base it = *this;
            return it += n;
        }
        friend iterator_base operator+(difference_type n, iterator_base const& it) { return it + n; }
        iterator_base operator-(difference_type n) const
        {
            iterator_base it = *this;
            return it -= n;
        }
        /// Objects between the two positions; negative when `other` lies behind.
        difference_type operator-(iterator_base const& other) const
        {
            return static_cast<difference_type>(absolute()) - static_cast<difference_type>(other.absolute());
        }

        bool operator==(iterator_base const& other) const { return _page == other._page && _index == other._index; }
        bool operator!=(iterator_base const& other) const { return !(*this == other); }
        bool operator<(iterator_base const& other) const { return (*this - other) < 0; }
        bool operator>(iterator_base const& other) const { return other < *this; }
        bool operator<=(iterator_base const& other) const { return !(other < *this); }
        bool operator>=(iterator_base const& other) const { return !(*this < other); }

    private:
        template <bool>
        friend class iterator_base;

        uint64_t pageObjects(size_t page) const { return (*_pages)[page]->size(); }
        // A position at the end of a page is the start of the next page that
        // holds objects (or the end).
        void normalise()
        {
            while (_pages != nullptr && _page < _pages->size() && _index >= pageObjects(_page)) {
                _index -= pageObjects(_page);
                ++_page;
            }
        }
        uint64_t absolute() const
        {
            uint64_t position = _index;
            for (size_t page = 0; page < _page && _pages != nullptr && page < _pages->size(); ++page) {
                position += pageObjects(page);
            }
            return position;
        }

        std::vector<MemPage*> const* _pages = nullptr;
        size_t _page = 0;
        uint64_t _index = 0;
    };

    using iterator = iterator_base<false>;
    using const_iterator = iterator_base<true>;

    /// A collection without a manager: it can take and give no pages.
    MemPageCollectionV() = default;

    MemPageCollectionV(PipelinePoolManager& manager, uint32_t pool, uint32_t emptyPipeline, uint32_t destination,
                       uint32_t retries, uint32_t sleepMs)
        : _manager(&manager), _pool(pool), _emptyPipeline(emptyPipeline), _destination(destination),
          _retries(retries), _sleep(sleepMs)
    {
    }

    MemPageCollectionV(MemPageCollectionV&& other) noexcept { takeOver(other); }

    MemPageCollectionV& operator=(MemPageCollectionV&& other)
    {
        if (this != &other) {
            clear();
            takeOver(other);
        }
        return *this;
    }

    MemPageCollectionV(MemPageCollectionV const&) = delete;
    MemPageCollectionV& operator=(MemPageCollectionV const&) = delete;

    /// Clears; a failure to give the pages on is logged, never thrown.
    ~MemPageCollectionV()
    {
        try {
            clear();
        } catch (std::exception const& e) {
            logDestructorError(e);
        }
    }

    uint64_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    size_t pageCount() const { return _pages.size(); }
    std::vector<MemPage*>::const_iterator page_begin() const { return _pages.begin(); }
    std::vector<MemPage*>::const_iterator page_end() const { return _pages.end(); }

    T& front() { return *_pages.front()->template read<T>(0); }
    T& back()
    {
        for (auto it = _pages.rbegin(); it != _pages.rend(); ++it) {
            if (!(*it)->empty()) {
                return *(*it)->template read<T>((*it)->size() - 1);
            }
        }
        ZT_ASSERT(!empty());
        return *_pages.back()->template read<T>(0);
    }

    template <class H>
    H* getHeader() const
    {
        return _pages.empty() ? nullptr : _pages.front()->template header<H>();
    }

    void setDestination(uint32_t pipeline) { _destination = pipeline; }
    uint32_t destination() const { return _destination; }
    /// Moves the pages, in order, to the end of `out` and forgets them: the caller hands them on.
    void movePagesTo(std::vector<MemPage*>& out)
    {
        out.insert(out.end(), _pages.begin(), _pages.end());
        _pages.clear();
        _size = 0;
        _appended = false;
    }
    void setFlushOnClear(bool flush) { _flushOnClear = flush; }

    /// Appends an object of `size` bytes, copied from `object` when asked.
    /// Null when it does not fit even into a new page.
    T* push_back(T const& object, size_t size, bool copy)
    {
        if (size > UINT32_MAX) {
            return nullptr;
        }
        uint32_t const bytes = static_cast<uint32_t>(size);
        MemPage* page = _pages.empty() ? addPage() : _pages.back();
        if (page == nullptr) {
            return nullptr;
        }
        T* place = page->template nextNoMax<T>(bytes);
        if (place == nullptr) {
            bool const fitsEmptyPage =
                page->freeBytes() == 0 || uint64_t(bytes) < uint64_t(page->usedBytes()) + page->freeBytes();
            if (fitsEmptyPage) {
                page = addPage();
                if (page == nullptr) {
                    return nullptr;
                }
                place = page->template nextNoMax<T>(bytes);
            }
        }
        if (place == nullptr) {
            return nullptr;
        }
        if (copy) {
            std::memcpy(static_cast<void*>(place), &object, bytes);
        }
        page->commit(place, bytes);
        ++_size;
        return place;
    }

    /// Whether an object of `size` bytes fits behind the last page's objects.
    bool fitsLastPage(size_t size) const
    {
        return !_pages.empty() && size <= UINT32_MAX &&
               _pages.back()->template nextNoMax<T>(static_cast<uint32_t>(size)) != nullptr;
    }

    /// Appends an object that must begin a page: on the last page only when it is still empty.
    /// Null when it does not fit a page.
    T* push_back_on_new_page(T const& object, size_t size, bool copy)
    {
        if (size > UINT32_MAX) {
            return nullptr;
        }
        MemPage* page = addPage();
        if (page == nullptr) {
            return nullptr;
        }
        uint32_t const bytes = static_cast<uint32_t>(size);
        T* place = page->template nextNoMax<T>(bytes);
        if (place == nullptr) {
            return nullptr;
        }
        if (copy) {
            std::memcpy(static_cast<void*>(place), &object, bytes);
        }
        page->commit(place, bytes);
        ++_size;
        return place;
    }

    void pop_back()
    {
        if (_size == 0) {
            return;
        }
        auto iter = _pages.rbegin();
        while (iter != _pages.rend() && (*iter)->empty()) {
            ++iter;
        }
        ZT_ASSERT(iter != _pages.rend());
        ZT_ASSERT(!(*iter)->empty());
        (*iter)->pop_back();
        --_size;
        returnTrailingEmptyPages();
    }

    /// Adds a page that already holds objects.
    void append(MemPage* page)
    {
        ZT_ASSERT(page != nullptr);
        if (!_pages.empty() && _pages.back()->empty() && _manager != nullptr) {
            if (_manager->put(_pool, _emptyPipeline, _pages.back())) {
                _pages.pop_back();
            }
        }
        _size += page->size();
        _pages.push_back(page);
        _appended = true;
    }

    /// Hands every page to the destination, in order.
    void flush() { handOver(_destination); }
    /// Flushes when flush-on-clear is set, else gives the pages back.
    void clear() { handOver(_flushOnClear ? _destination : _emptyPipeline); }

    iterator begin() { return iterator(&_pages, 0, 0); }
    iterator end() { return iterator(&_pages, _pages.size(), 0); }
    const_iterator begin() const { return const_iterator(&_pages, 0, 0); }
    const_iterator end() const { return const_iterator(&_pages, _pages.size(), 0); }

private:
    void takeOver(MemPageCollectionV& other)
    {
        _pages = std::move(other._pages);
        other._pages.clear();
        _manager = other._manager;
        _pool = other._pool;
        _emptyPipeline = other._emptyPipeline;
        _destination = other._destination;
        _retries = other._retries;
        _sleep = other._sleep;
        _size = other._size;
        _flushOnClear = other._flushOnClear;
        _appended = other._appended;
        other._size = 0;
    }

    MemPage* addPage()
    {
        if (!_pages.empty() && _pages.back()->empty()) {
            return _pages.back();
        }
        if (_manager == nullptr) {
            return nullptr;
        }
        MemPage* page = _manager->get(_pool, _emptyPipeline, _retries, _sleep);
        if (page == nullptr) {
            throwNoPage();
        }
        page->clear();
        try {
            _pages.push_back(page);
        } catch (...) {
            _manager->put(_pool, _emptyPipeline, page);
            throw;
        }
        return page;
    }

    [[noreturn]] void throwNoPage() const
    {
        std::string sizes;
        for (uint32_t pipeline = 0; pipeline < _manager->pipelines(_pool); ++pipeline) {
            sizes += std::to_string(_manager->size(_pool, pipeline)) + " ";
        }
        PoolException e("Failed to get page");
        e << CollectionSizeInfo(_pages.size()) << PoolCapacityInfo(_manager->capacity(_pool))
          << PipelineSizesInfo(sizes);
        ThrowException(e, __PRETTY_FUNCTION__, __LINE__);
    }

    // Pages behind the last page that holds objects go back to the empty
    // pipeline in one step; they leave the collection only when that worked.
    void returnTrailingEmptyPages()
    {
        if (_manager == nullptr) {
            return;
        }
        auto firstEmpty = _pages.end();
        while (firstEmpty != _pages.begin() && (*(firstEmpty - 1))->empty()) {
            --firstEmpty;
        }
        if (firstEmpty != _pages.end() && _manager->put(_pool, _emptyPipeline, firstEmpty, _pages.end())) {
            _pages.erase(firstEmpty, _pages.end());
        }
    }

    void handOver(uint32_t target)
    {
        if (_manager != nullptr && !_pages.empty()) {
            // A trailing empty page (left by an object too large for any page)
            // goes back to where it came from rather than on with the objects.
            // Pages taken whole from a pipeline go on as they came: the page of a
            // session without meta holds no object.
            if (!_appended) {
                returnTrailingEmptyPages();
            }
            if (!_pages.empty() && target != WorkUnit::NO_PIPELINE &&
                !_manager->put(_pool, target, _pages.begin(), _pages.end())) {
                _pages.clear();
                _size = 0;
                _appended = false;
                ThrowException(PoolException("Failed to put page, pages have been leaked!"), __PRETTY_FUNCTION__,
                               __LINE__);
            }
        }
        _pages.clear();
        _size = 0;
        _appended = false;
    }

    static void logDestructorError(std::exception const& e);

    std::vector<MemPage*> _pages;
    PipelinePoolManager* _manager = nullptr;
    uint32_t _pool = 0;
    uint32_t _emptyPipeline = 0;
    uint32_t _destination = WorkUnit::NO_PIPELINE;
    uint32_t _retries = 0;
    uint32_t _sleep = 0;
    uint64_t _size = 0;
    bool _flushOnClear = false;
    bool _appended = false;
};

namespace detail {
void logCollectionError(std::exception const& e);
}

template <class T>
void MemPageCollectionV<T>::logDestructorError(std::exception const& e)
{
    detail::logCollectionError(e);
}

} // namespace zt
