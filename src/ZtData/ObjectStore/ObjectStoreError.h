#pragma once

// Errors of the object stores: a store that cannot be used, a file header that cannot be used,
// and a stored record version that a record type cannot read.

#include "ZtCore/Exception.h"

namespace zt {

class ObjectStoreError : public Exception {
public:
    ObjectStoreError(std::string const& message, std::string const& module, int code)
        : Exception(message, module, code)
    {
    }
};

class ObjectStoreHeaderError : public ObjectStoreError {
public:
    ObjectStoreHeaderError(std::string const& message, std::string const& module, int code)
        : ObjectStoreError(message, module, code)
    {
    }
};

class ObjectStoreVersionError : public ObjectStoreError {
public:
    ObjectStoreVersionError(std::string const& message, std::string const& module, int code)
        : ObjectStoreError(message, module, code)
    {
    }
};

} // namespace zt
