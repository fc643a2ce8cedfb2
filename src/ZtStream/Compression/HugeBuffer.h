#pragma once

#include <cstddef>

namespace zt {

// Anonymous memory that prefers 2 MiB huge pages: sizes from 2 MiB on are
// rounded up to whole huge pages and mapped with MAP_HUGETLB when the system
// has free huge pages; every buffer is advised for transparent huge pages.
// Move-only; moving assigns by exchange.
class HugeBuffer {
public:
    static constexpr std::size_t HUGE_PAGE_SIZE = 2097152;

    HugeBuffer() = default;
    explicit HugeBuffer(std::size_t size);
    HugeBuffer(HugeBuffer&& other) noexcept;
    HugeBuffer& operator=(HugeBuffer&& other) noexcept;
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;
    ~HugeBuffer();

    std::size_t size() const { return _size; }
    char* data() const { return _data; }
    char* operator[](std::size_t i) const { return _data + i; }
    // Grows or shrinks to n rounded up to whole huge pages, keeping the contents.
    void resize(std::size_t n);

private:
    std::size_t _size = 0;
    char* _data = nullptr;
};

} // namespace zt
