// Rule text from the fuzzer through the rule parser, the rule tree and matching.

#include "ParserFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    zt::fuzz::fuzzRuleText(std::string(reinterpret_cast<char const*>(data), size));
    return 0;
}
