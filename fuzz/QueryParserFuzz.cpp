// Query text from the fuzzer through the query parser, and its where clause through the rules.

#include "ParserFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    zt::fuzz::fuzzQueryText(std::string(reinterpret_cast<char const*>(data), size));
    return 0;
}
