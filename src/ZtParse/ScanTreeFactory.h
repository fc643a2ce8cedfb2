#pragma once

// The scan tree factory shared by the parse works that one disabled-parsers change reaches; it lives
// with the token scanner.
#include "ZtContent/ScanToken.h" // ScanTree.h needs the complete token
#include "ZtContent/ScanTree.h"
