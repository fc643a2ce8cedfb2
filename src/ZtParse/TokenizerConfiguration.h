#pragma once

// Settings of the log tokenizer shared by the parser factory set.

#include <string>

namespace zt {

struct TokenizerConfiguration {
    std::string text;
};

} // namespace zt
