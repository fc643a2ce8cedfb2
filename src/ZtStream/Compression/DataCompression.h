#pragma once

// The compressor interface, every codec, and brotli decoding.
#include "ZtStream/Compression/Brotli.h"
#include "ZtStream/Compression/Bzip2.h"
#include "ZtStream/Compression/Compressor.h"
#include "ZtStream/Compression/Lzma.h"
#include "ZtStream/Compression/Zlib.h"
#include "ZtStream/Compression/Zstd.h"
