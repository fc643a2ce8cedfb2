#pragma once

// Light names for code that passes streams around without using them.

#include <cstdint>
#include <memory>

namespace zt {

class Stream;
class StringStream;
class File;

// A stream position or size: a byte count from the start of the stream.
using StreamPos = std::uint64_t;
using StreamSize = std::uint64_t;
using StreamPtr = std::shared_ptr<Stream>;

} // namespace zt
