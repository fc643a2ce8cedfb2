#pragma once

// The exception family is declared in Exception.h.
#include "ZtCore/Exception.h"
