#pragma once

// The integrity check of one store file: walks header and objects, describes each in a report
// handed to a callback, and repairs what the callback accepts (truncation at the first faulty
// object, clearing the not-closed mark). Faults in the file never throw.

#include "ZtStream/File.h"
#include "ZtStream/FileStream.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <string>

namespace zt {

struct IntegrityData {
    std::uint32_t status = 1;
    std::string message;
    std::uint32_t infoType = 0;
    std::uint16_t percentComplete = 0;
    bool fix = false;
    bool stop = false;
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::uint64_t value3 = 0;
    std::string data;

    IntegrityData() { reset(); }
    void reset()
    {
        status = 1;
        message.clear();
        infoType = 0;
        percentComplete = 0;
        fix = false;
        stop = false;
        value1 = value2 = 0;
        value3 = 0;
    }
};

using IntegrityCallback = std::function<void(IntegrityData&, void*)>;

bool verifyObjectStoreIntegrity(File const& file, IntegrityCallback const& callback, void* user, bool headerOnly);
bool fixedDBCheck(FileStream& stream, std::uint32_t objectSize, IntegrityCallback const& callback, void* user,
                  std::uint64_t& position);
bool variableDBCheck(Stream& stream, std::uint32_t flags, IntegrityCallback const& callback, void* user,
                     std::uint64_t& position);
bool pcapngDBCheck(File const& file, bool headerOnly, IntegrityCallback const& callback, void* user);
boost::posix_time::ptime getObjectStoreCreationDate(File const& file);

} // namespace zt
