#include "ZtData/ObjectStore/ObjectStoreDatabaseBase.h"

#include "ZtCore/ByteSize.h"
#include "ZtCore/Log.h"
#include "ZtData/ObjectStore/ObjectStoreIntegrity.h"

#include <boost/format.hpp>

#include <cstdlib>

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

std::uint32_t truncateDatabase(File const& directory, std::string const& prefix, std::string const& extension,
                               boost::posix_time::ptime const& time)
{
    auto debug = [](std::string const& text) {
        if (Log::get())
            Log::log(LogLevel::Debug, "Utils", text);
    };
    std::string const dotExtension = "." + extension;
    std::uint32_t deleted = 0;
    for (File file : directory.getFiles(prefix + "-*." + extension, false)) {
        std::string const name = file.getName();
        std::uint32_t num = 0;
        if (name.size() >= dotExtension.size() &&
            name.compare(name.size() - dotExtension.size(), dotExtension.size(), dotExtension) == 0) {
            auto const hyphen = name.rfind('-');
            auto const period = hyphen == std::string::npos ? std::string::npos : name.find('.', hyphen);
            if (hyphen == std::string::npos) {
                debug("ObjectStore: No hyphen found");
            } else if (period == std::string::npos) {
                debug("ObjectStore: Period at wrong location");
            } else {
                num = static_cast<std::uint32_t>(std::strtoul(name.substr(hyphen + 1, period - hyphen - 1).c_str(),
                                                              nullptr, 10));
                debug((boost::format("ObjectStore: Found db num: %u") % num).str());
            }
        } else {
            debug((boost::format("ObjectStore: Wrong ext: %1%  not ext: %2%") % file.getExtension() % dotExtension).str());
        }
        if (num == 0)
            continue;
        if (!time.is_not_a_date_time()) {
            boost::posix_time::ptime created;
            try {
                created = getObjectStoreCreationDate(file);
            } catch (std::exception const&) {
            }
            if (!created.is_not_a_date_time() && created < time)
                continue;
        }
        std::string const path = file.getPathnameString();
        file.remove(true);
        ++deleted;
        for (char const* side : {".hash", ".manifest", ".bad", "index", "indexrecovery", "recovery"}) {
            File extra(path + side);
            if (extra.exists()) {
                extra.remove(true);
                ++deleted;
            }
        }
    }
    return deleted;
}

} // namespace zt
