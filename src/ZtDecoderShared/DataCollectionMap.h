#pragma once

// The collections by name, the default collection at index 0.

#include "ZtUtils/IndexedMap.h"

#include <string>

namespace zt {

class DataCollection;
using DataCollectionMap = IndexedMap<std::string, DataCollection*, unsigned char>;

} // namespace zt
