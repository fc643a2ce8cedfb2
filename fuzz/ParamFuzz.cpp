// Parameter text from the fuzzer through the list reader, the typed getters, sizes and time texts.

#include "ParamFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    zt::fuzz::fuzzParamText(std::string(reinterpret_cast<char const*>(data), size));
    return 0;
}
