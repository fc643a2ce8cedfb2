#pragma once

// Device content (a header or message content string, a name-value layout) that cannot be
// compiled into a pattern. The loader logs it and leaves the definition out.

#include "ZtCore/Exception.h"

namespace zt::lumivane {

class ContentException : public Exception {
public:
    ContentException(std::string const& message, std::string const& module, int code)
        : Exception(message, module, code)
    {
    }
};

} // namespace zt::lumivane
