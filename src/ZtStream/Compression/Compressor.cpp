#include "ZtStream/Compression/Compressor.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"

#include <cstdio>

namespace zt {

Compressor::~Compressor() = default;

namespace detail {

void checkDistinct(const void* source, const void* target, const char* message)
{
    if (source == target)
        ThrowException(LogicError(message, "", 0), __PRETTY_FUNCTION__, __LINE__);
}

void reportCodecFailure(const char* module, const std::string& text, bool print)
{
    Log::log(LogLevel::Failure, module, text);
    if (print)
        std::printf("%s\n", text.c_str());
}

} // namespace detail

} // namespace zt
