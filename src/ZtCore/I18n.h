#pragma once

// Message translation and formatting live in ZtI18n.h.
#include "ZtCore/ZtI18n.h"
