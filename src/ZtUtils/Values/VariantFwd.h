#pragma once

// Forward declarations of the typed value, for headers that only pass values by reference.

#include "ZtUtils/Values/ZtVariant.h"

namespace zt {
class Variant;
class Field;
} // namespace zt
