#include "ZtUtils/Threads/MemPages.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtUtils/Threads/NUMA.h"
#include "ZtUtils/Threads/MemPagesPosix.h"

namespace zt {
namespace {

[[noreturn]] void throwPoolError(std::string const& message, std::string const& module, char const* function,
                                 int line)
{
    ThrowException(Exception(message, module, 1), function, line);
}

std::string partialMessage(uint32_t requested, uint32_t pageSize, size_t kept)
{
    return "Failed to allocate " + std::to_string(requested) + " memory pages of size " + std::to_string(pageSize) +
           ".  Only " + std::to_string(kept) + " could be allocated.";
}

} // namespace

MemPages::Config::Config(uint32_t pages, uint32_t pageSize, AllocType allocType, uint32_t headerSize,
                         uint32_t objectSize, std::string const& name)
    : pages(pages), pageSize(pageSize), allocType(allocType), headerSize(headerSize), objectSize(objectSize),
      flags(), fallback(name.empty()), name(name)
{
}

MemPages::Config::Config(uint32_t pages, uint32_t pageSize, AllocType allocType, uint32_t headerSize, Flags flags,
                         std::string const& name)
    : pages(pages), pageSize(pageSize), allocType(allocType), headerSize(headerSize), objectSize(0), flags(flags),
      fallback(name.empty()), name(name)
{
}

MemPages::Config::Config(uint32_t pages, uint32_t pageSize, AllocType allocType, Flags flags)
    : Config(pages, pageSize, allocType, 0, flags, std::string())
{
}

MemPages::MemPages(Config const& config)
    : _level(config.allocType), _requestedSize(uint64_t(config.pages) * config.pageSize),
      _handlerCursor(_handlers.end()), _actualSize(_requestedSize), _segmentName(config.name),
      _segment(&detail::privateSegment()), _pageSize(config.pageSize)
{
    if (config.pages == 0) {
        throwPoolError("MemPages initial total pages is too small", "", __PRETTY_FUNCTION__, __LINE__);
    }
    try {
        for (;;) {
            if (alloc(config.pages, config.pageSize, _level, config.headerSize, config.objectSize,
                      config.flags.pageFlags())) {
                break;
            }
            if (_level > HeapPages && config.fallback) {
                _level = static_cast<AllocType>(_level - 1);
                continue;
            }
            throwPoolError("Unable to allocate any memory in MemPages constructor", "", __PRETTY_FUNCTION__,
                           __LINE__);
        }
    } catch (...) {
        // The destructor does not run for a failed construction: give back
        // whatever was obtained.
        for (MemPage* page : _pages) {
            delete page;
        }
        _pages.clear();
        _pageTotal = 0;
        freeBlock();
        throw;
    }
}

MemPages::~MemPages()
{
    ZT_ASSERT(_pageTotal == _pages.size());
    for (MemPage* page : _pages) {
        delete page;
    }
    _pages.clear();
    freeBlock();
}

void MemPages::freeBlock()
{
    if (_raw == nullptr) {
        return;
    }
    if (_level == OneBlock) {
        if (_release) {
            _release();
        }
    } else if (_level == LockedBlock) {
        freeLevel2();
    }
    _release = nullptr;
    _raw = nullptr;
}

bool MemPages::alloc(uint32_t pages, uint32_t pageSize, AllocType level, uint32_t headerSize, uint32_t objectSize,
                     uint32_t flags)
{
    _pages.reserve(pages);
    if (level == HeapPages) {
        for (uint32_t i = 0; i < pages; ++i) {
            try {
                _pages.push_back(new MemPage(pageSize, headerSize, objectSize, flags));
            } catch (std::exception const& e) {
                Log::log("MemPages", e);
                if (_pages.empty()) {
                    std::string text = "Failed to allocate any pages of size " + std::to_string(pageSize);
                    Log::log(LogLevel::Failure, "MemPages", text);
                    throwPoolError(text, "MemPages", __PRETTY_FUNCTION__, __LINE__);
                }
                // Keep half of what was obtained, leaving memory for the rest of the process.
                if (_pages.size() > 1) {
                    size_t keep = _pages.size() / 2;
                    for (size_t k = keep; k < _pages.size(); ++k) {
                        delete _pages[k];
                    }
                    _pages.resize(keep);
                }
                Log::log(LogLevel::Warning, "MemPages", partialMessage(pages, pageSize, _pages.size()));
                _pageTotal = static_cast<uint32_t>(_pages.size());
                return true;
            }
        }
        _pageTotal = pages;
        return true;
    }

    switch (level) {
    case OneBlock:
        if (!allocLevel1()) {
            return false;
        }
        break;
    case LockedBlock:
        if (!allocLevel2()) {
            return false;
        }
        break;
    case Level3:
        allocLevel3();
    default:
        throwPoolError("Illegal memory level specified", "", __PRETTY_FUNCTION__, __LINE__);
    }
    _level = level;

    for (uint32_t k = 0; k < pages; ++k) {
        try {
            _pages.push_back(new MemPage(_raw + uint64_t(k) * pageSize, pageSize, headerSize, objectSize, flags));
        } catch (std::exception const& e) {
            Log::log("MemPages", e);
            if (_pages.empty()) {
                std::string text = "Failed to allocate any pages of size " + std::to_string(pageSize);
                Log::log(LogLevel::Failure, "MemPages", text);
                throwPoolError(text, "MemPages", __PRETTY_FUNCTION__, __LINE__);
            }
            Log::log(LogLevel::Warning, "MemPages", partialMessage(pages, pageSize, _pages.size()));
            _pageTotal = static_cast<uint32_t>(_pages.size());
            return true;
        }
    }
    _pageTotal = pages;
    return true;
}

MemPage* MemPages::get()
{
    if (_pages.empty()) {
        size_t calls = _handlers.size();
        for (size_t i = 0; i < calls && _pages.empty(); ++i) {
            if (_handlerCursor == _handlers.end()) {
                _handlerCursor = _handlers.begin();
            }
            auto handler = _handlerCursor;
            if (++_handlerCursor == _handlers.end()) {
                _handlerCursor = _handlers.begin();
            }
            handler->second(this);
        }
        if (_pages.empty()) {
            return nullptr;
        }
    }
    MemPage* page = _pages.back();
    _pages.pop_back();
    return page;
}

void MemPages::put(MemPage* page, bool clear)
{
    ZT_ASSERT(page != nullptr);
    if (_pages.size() >= _pageTotal) {
        throwPoolError("MemPages capacity exceeded", "", __PRETTY_FUNCTION__, __LINE__);
    }
    if (clear) {
        page->clear();
    }
    _pages.push_back(page);
}

std::shared_ptr<MemPage> MemPages::getShared()
{
    MemPage* page = get();
    if (page == nullptr) {
        return {};
    }
    return std::shared_ptr<MemPage>(page, [this](MemPage* p) { put(p, true); });
}

void MemPages::addFreePageHandler(std::function<void(MemPages*)> handler)
{
    _handlers.emplace(_nextHandlerId, std::move(handler));
    _handlerCursor = _handlers.begin();
    ++_nextHandlerId;
}

void MemPages::mbind(int node)
{
    if (_raw != nullptr) {
        NUMAMemoryBind(_raw, _actualSize, node);
    }
}

std::string MemPages::getSharedMemoryName() const
{
    return _segment->generateName(_segmentName);
}

} // namespace zt
