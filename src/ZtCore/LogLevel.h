#pragma once

// Level bits of the process log. An entry carries exactly one of the five single bits; a logging
// mask (an int) combines any of them. The enumerators live in their own namespace so that
// zt::LogLevel::Info reads naturally while zt itself stays free of names like None.

namespace zt {
namespace loglevel {

enum LogLevel : int {
    None = 0,
    Debug = 1,
    Info = 2,
    Warning = 4,
    Failure = 8,
    Audit = 16,
    All = 31,
};

} // namespace loglevel

using LogLevel = loglevel::LogLevel;

} // namespace zt
