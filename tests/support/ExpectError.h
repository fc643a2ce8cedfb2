#pragma once

#include "ZtCore/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zt::test {

// The action throws the system's exception with this message, module and code.
inline void expectError(std::function<void()> const& action, std::string const& message, char const* module,
                        int code = 1)
{
    try {
        action();
        FAIL() << "expected " << message;
    } catch (Exception const& e) {
        EXPECT_EQ(e.message(), message);
        EXPECT_EQ(e.module(), module);
        EXPECT_EQ(e.code(), code);
    }
}

} // namespace zt::test
