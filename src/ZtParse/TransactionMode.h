#pragma once

#include <cstdint>

namespace zt {

/// How the parsers treat transactions within a session; Split cuts each into a session.
enum class TransactionMode : uint32_t { None = 0, Mark = 1, Split = 2 };

} // namespace zt
