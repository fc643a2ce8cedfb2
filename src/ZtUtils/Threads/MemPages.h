#pragma once

// A pool of fixed-size pages, allocated once when the pool is built and only
// lent out afterwards. The memory comes from one of four levels; a private
// pool falls back to lower levels when a level is not available.

#include "ZtUtils/Threads/MemPage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zt {

class MemPages {
public:
    enum AllocType : uint32_t {
        HeapPages = 0,   ///< every page allocates its own buffer
        OneBlock = 1,    ///< one block: shared segment, huge pages or a 2 MiB-aligned heap block
        LockedBlock = 2, ///< one block locked in physical memory
        Level3 = 3,      ///< not supported
    };

    struct Config {
        struct Flags {
            uint32_t alignment = 0; ///< 8 selects Align8, anything else alignment 1
            bool flag16 = false;

            uint32_t pageFlags() const
            {
                return (alignment == 8 ? uint32_t(MemPage::Align8) : 0u) | (flag16 ? uint32_t(MemPage::Flag16) : 0u);
            }
        };

        Config(uint32_t pages, uint32_t pageSize, AllocType allocType, uint32_t headerSize, uint32_t objectSize,
               std::string const& name);
        Config(uint32_t pages, uint32_t pageSize, AllocType allocType, uint32_t headerSize, Flags flags,
               std::string const& name);
        Config(uint32_t pages, uint32_t pageSize, AllocType allocType, Flags flags);

        uint32_t pages;
        uint32_t pageSize;
        AllocType allocType;
        uint32_t headerSize;
        uint32_t objectSize;
        Flags flags;
        bool fallback; ///< true for private memory: lower levels may be tried
        std::string name;
    };

    /// Where a pool's block lives when other processes may map it.
    class SharedSegment {
    public:
        virtual ~SharedSegment() = default;
        virtual void unlink(char const* name) const = 0;
        virtual std::string generateName(std::string const& name) const = 0;
    };

    explicit MemPages(Config const& config);
    ~MemPages();
    MemPages(MemPages const&) = delete;
    MemPages& operator=(MemPages const&) = delete;

    /// Lends a page, or null when none is left after the free-page handlers ran.
    MemPage* get();
    /// Takes a page back; "MemPages capacity exceeded" when the pool is full.
    void put(MemPage* page, bool clear);
    /// A page that goes back to the pool (cleared) with its last owner.
    std::shared_ptr<MemPage> getShared();

    void addFreePageHandler(std::function<void(MemPages*)> handler);

    uint32_t total() const { return _pageTotal; }
    std::vector<MemPage*>::iterator begin() { return _pages.begin(); }
    std::vector<MemPage*>::iterator end() { return _pages.end(); }
    uint8_t* raw() const { return _raw; }
    uint64_t actualMemorySize() const { return _actualSize; }
    AllocType level() const { return _level; }
    uint64_t requestedSize() const { return _requestedSize; }

    void mbind(int node);
    std::string getSharedMemoryName() const;

    static void setEnableHugePages(bool enable) { _enableHugePages = enable; }
    static bool getEnableHugePages() { return _enableHugePages; }

    // The operating-system side of the block levels.
    bool allocLevel1();
    bool allocLevel2();
    [[noreturn]] void allocLevel3();
    void freeLevel2();
    void freeLevel3() {}

private:
    bool alloc(uint32_t pages, uint32_t pageSize, AllocType level, uint32_t headerSize, uint32_t objectSize,
               uint32_t flags);
    void freeBlock();

    std::function<void()> _release;
    std::vector<MemPage*> _pages;
    uint8_t* _raw = nullptr;
    uint32_t _pageTotal = 0;
    AllocType _level;
    uint64_t _requestedSize;
    uint32_t _nextHandlerId = 1;
    std::map<uint32_t, std::function<void(MemPages*)>> _handlers;
    std::map<uint32_t, std::function<void(MemPages*)>>::iterator _handlerCursor;
    uint64_t _actualSize;
    std::string _segmentName;
    SharedSegment const* _segment;
    uint32_t _pageSize;

    static inline bool _enableHugePages = true;
};

} // namespace zt
