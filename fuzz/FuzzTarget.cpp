// One fuzz target: the build names the entry function (ZT_FUZZ_ENTRY) and the header that defines it
// (ZT_FUZZ_HEADER); the fuzzer's bytes go to it as one input.

#include ZT_FUZZ_HEADER

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    ZT_FUZZ_ENTRY(std::string(reinterpret_cast<char const*>(data), size));
    return 0;
}
