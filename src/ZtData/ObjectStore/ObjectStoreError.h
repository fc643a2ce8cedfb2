#pragma once

// Errors of stored objects: one that cannot be read or written, and one of an unsupported
// stored format version.

#include "ZtCore/Exception.h"

namespace zt {

class ObjectStoreError : public Exception {
public:
    ObjectStoreError(std::string const& message, std::string const& module, int code)
        : Exception(message, module, code)
    {
    }
};

class ObjectStoreVersionError : public Exception {
public:
    ObjectStoreVersionError(std::string const& message, std::string const& module, int code)
        : Exception(message, module, code)
    {
    }
};

} // namespace zt
