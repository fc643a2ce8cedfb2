#pragma once

// Character ranges of log parsing: one definition, shared with the data records (ZtData).

#include "ZtData/Lumivane/Ranges.h"
