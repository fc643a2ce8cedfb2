#pragma once

// The abstract interface of the index storage's block databases, and the error for an object
// number that no database file holds.

#include "ZtCore/Exception.h"
#include "ZtStream/File.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <string>

namespace zt {

class NoSuchObjectException : public Exception {
public:
    explicit NoSuchObjectException(std::uint64_t objectNumber);
    NoSuchObjectException(std::uint64_t objectNumber, std::uint64_t first, std::uint64_t end);
    std::uint64_t objectNumber() const { return _objectNumber; }

private:
    std::uint64_t _objectNumber;
};

class ObjectStoreDatabaseBase {
public:
    virtual ~ObjectStoreDatabaseBase() = default;
    virtual bool isOpen() const = 0;
    virtual File getHashDir() const = 0;
    virtual void setHashDir(File const& dir) = 0;
    virtual void flush() = 0;
    virtual void close() = 0;
    // Megabytes; the limit is kept in bytes in 64 bits, so 4096 MB and more stay what they say.
    virtual void setFileMaxSize(unsigned int megabytes);
    virtual unsigned int getFileMaxSize() const;
    virtual unsigned short getMaxIndexCacheSize() const = 0;
    virtual void setMaxIndexCacheSize(unsigned short size) = 0;
    virtual std::uint64_t firstObjectNumber() const = 0;
    virtual std::uint64_t getFirstId() const = 0;
    virtual std::uint64_t lastObjectNumber() const = 0;
    virtual std::uint64_t getLastId() const = 0;
    virtual std::uint64_t total() const = 0;
    virtual std::uint64_t size(bool storeOnly) const = 0;
    virtual void trim(unsigned long id) = 0;
    virtual std::uint32_t removeFilesOlderThan(boost::posix_time::ptime const& time, bool keepOne) = 0;
    virtual std::uint32_t removeFilesBeforePos(unsigned long id, bool keepOne) = 0;

    void swap(ObjectStoreDatabaseBase& other) noexcept;
    std::uint64_t getFileMaxSizeBytes() const { return _fileMaxSize; }

protected:
    std::uint32_t _value1 = 0;
    bool _logFileMaxSize = false;
    std::uint32_t _value2 = 0;
    std::uint64_t _fileMaxSize = 0xFFFFFFFF;
};

// Deletes the store files prefix-N.extension of a directory (N > 0) and their side files: all of
// them for a not-a-date-time, else those created on or after the time. Returns the files deleted.
std::uint32_t truncateDatabase(File const& directory, std::string const& prefix, std::string const& extension,
                               boost::posix_time::ptime const& time);

} // namespace zt
