#include "ZtData/ObjectStore/ObjectStoreDatabaseBase.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/Log.h"

#include <utility>

namespace zt {

NoSuchObjectException::NoSuchObjectException(std::uint64_t objectNumber)
    : Exception("No such object: " + std::to_string(objectNumber), "", 1), _objectNumber(objectNumber)
{
}

NoSuchObjectException::NoSuchObjectException(std::uint64_t objectNumber, std::uint64_t first, std::uint64_t end)
    : Exception("No such object " + std::to_string(objectNumber) + ", valid range is " + std::to_string(first) + " to " +
                    std::to_string(end == 0 ? 0 : end - 1),
                "", 1),
      _objectNumber(objectNumber)
{
}

void ObjectStoreDatabaseBase::setFileMaxSize(unsigned int megabytes)
{
    std::uint64_t const bytes = std::uint64_t(megabytes) << 20;
    if (bytes == _fileMaxSize)
        return;
    if (_logFileMaxSize && isOpen())
        Log::log(LogLevel::Debug, "ObjectStoreDatabaseBase",
                 "Max File Size changed from " + ByteSize(_fileMaxSize).toString(2, true) + " to " +
                     ByteSize(bytes).toString(2, true));
    _fileMaxSize = bytes;
}

unsigned int ObjectStoreDatabaseBase::getFileMaxSize() const { return static_cast<unsigned int>(_fileMaxSize >> 20); }

void ObjectStoreDatabaseBase::swap(ObjectStoreDatabaseBase& other) noexcept
{
    std::swap(_value1, other._value1);
    std::swap(_logFileMaxSize, other._logFileMaxSize);
    std::swap(_value2, other._value2);
    std::swap(_fileMaxSize, other._fileMaxSize);
}

} // namespace zt
