// Compressed bytes from the fuzzer through every decoder.

#include "DecompressFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    zt::fuzz::fuzzDecompress(std::string(reinterpret_cast<char const*>(data), size));
    return 0;
}
