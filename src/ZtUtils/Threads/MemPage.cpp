#include "ZtUtils/Threads/MemPage.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"

#include <algorithm>

namespace zt {
namespace {

[[noreturn]] void throwPageError(char const* message, char const* function, int line)
{
    ThrowException(Exception(fi18n(message), "", 1), function, line);
}

} // namespace

MemPageConstruct::MemPageConstruct(uint8_t* buffer, uint32_t pageSize, uint32_t headerSize, uint32_t objectSize)
    : _pageBuffer(buffer), _ownsBuffer(false), _pageSize(pageSize)
{
    // Summed in 64 bits so that huge sizes cannot wrap around.
    if (uint64_t(pageSize) < uint64_t(objectSize) + headerSize) {
        throwPageError("Illegal size of object requested", __PRETTY_FUNCTION__, __LINE__);
    }
}

MemPageConstruct::MemPageConstruct(uint32_t pageSize, uint32_t headerSize, uint32_t objectSize)
    : _pageBuffer(nullptr), _ownsBuffer(true), _pageSize(pageSize)
{
    if (uint64_t(pageSize) < uint64_t(headerSize) + 4) {
        throwPageError("MemPage size is too small", __PRETTY_FUNCTION__, __LINE__);
    }
    if (uint64_t(pageSize) < uint64_t(objectSize) + headerSize) {
        throwPageError("Illegal size of object requested", __PRETTY_FUNCTION__, __LINE__);
    }
    _pageBuffer = new uint8_t[pageSize];
}

MemPageConstruct::~MemPageConstruct()
{
    if (_ownsBuffer) {
        delete[] _pageBuffer;
    }
}

MemPage::MemPage(uint8_t* buffer, uint32_t pageSize, uint32_t headerSize, uint32_t objectSize, uint32_t flags)
    : MemPageConstruct(buffer, pageSize, headerSize, objectSize)
{
    initialise(headerSize, objectSize, flags);
}

MemPage::MemPage(uint32_t pageSize, uint32_t headerSize, uint32_t objectSize, uint32_t flags)
    : MemPageConstruct(pageSize, headerSize, objectSize)
{
    initialise(headerSize, objectSize, flags);
}

void MemPage::initialise(uint32_t headerSize, uint32_t objectSize, uint32_t flags)
{
    _flags = flags | (objectSize != 0 ? uint32_t(FixedSize) : 0u);
    _headerSize = headerSize;
    _objectStart = headerSize;
    _objectSize = objectSize;
    _objectCount = 0;
    _objectPos = 0;
    align(_objectSize);
    align(_objectStart);
    ZT_ASSERT(_objectStart % alignment() == 0);
    ZT_ASSERT(reinterpret_cast<size_t>(_pageBuffer) % alignment() == 0 && _pageSize % alignment() == 0);
    zero();
}

void MemPage::zero()
{
    std::memset(_pageBuffer, 0, _pageSize);
    clear();
}

uint32_t MemPage::freeBytes() const
{
    if (_flags & (FixedSize | NoIndex)) {
        ZT_ASSERT(_pageSize >= _objectPos);
        return _pageSize - _objectPos;
    }
    // The entry the next object needs must fit below the table.
    uint64_t tableBytes = 4 * (uint64_t(_objectCount) + 1);
    if (tableBytes > _pageSize) {
        return 0;
    }
    uint32_t offset = getOffsetPos(_objectCount);
    if (_objectPos >= offset) {
        return 0;
    }
    uint32_t free = offset - _objectPos;
    return free - free % alignment();
}

uint8_t* MemPage::nextPosition(uint32_t size, uint32_t& remaining) const
{
    remaining = 0;
    uint32_t const free = freeBytes();
    uint64_t wanted = size;
    align(wanted);
    if (free < wanted || free < std::max<uint32_t>(_objectSize, 4)) {
        return nullptr;
    }
    remaining = free - static_cast<uint32_t>(wanted);
    return _pageBuffer + _objectPos;
}

void MemPage::commitBytes(uint32_t size)
{
    ZT_ASSERT(size <= freeBytes());
    if ((_flags & (FixedSize | NoIndex)) == 0) {
        uint32_t position = _objectPos;
        std::memcpy(_pageBuffer + getOffsetPos(_objectCount), &position, sizeof(position));
    }
    _objectPos += size;
    if ((_flags & Align8) && _objectPos % 8 != 0) {
        uint64_t rounded = (uint64_t(_objectPos) + 7) / 8 * 8;
        if (rounded <= _pageSize) {
            _objectPos = static_cast<uint32_t>(rounded);
        }
    }
    ++_objectCount;
}

uint32_t MemPage::getObjectPos(uint32_t pos) const
{
    uint32_t result;
    if (_flags & FixedSize) {
        result = _objectStart + pos * _objectSize;
    } else {
        ZT_ASSERT(pos < size());
        std::memcpy(&result, _pageBuffer + getOffsetPos(pos), sizeof(result));
    }
    ZT_ASSERT(result % alignment() == 0);
    return result;
}

uint8_t* MemPage::readPosition(uint32_t pos) const
{
    if (pos >= size()) {
        Log::log(LogLevel::Failure, "MemPage",
                 fi18n("Invalid object position (%1%) passed to MemPage::read, size=%2%", pos, size()));
        ZT_ASSERT(pos < size());
    }
    return _pageBuffer + getObjectPos(pos);
}

void MemPage::pop_back()
{
    if (empty()) {
        return;
    }
    _objectPos = getObjectPos(_objectCount - 1);
    --_objectCount;
}

void MemPage::throwNoHeader()
{
    throwPageError("No custom header was created", __PRETTY_FUNCTION__, __LINE__);
}

} // namespace zt
