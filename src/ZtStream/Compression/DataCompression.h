#pragma once

// The compressor interface and every codec.
#include "ZtStream/Compression/Bzip2.h"
#include "ZtStream/Compression/Compressor.h"
#include "ZtStream/Compression/Lzma.h"
#include "ZtStream/Compression/Zlib.h"
#include "ZtStream/Compression/Zstd.h"
