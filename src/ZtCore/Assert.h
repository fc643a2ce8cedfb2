#pragma once

// The always-on invariant check. Light on purpose: nearly every file includes it.
//   ZtAssert(condition)                  checks a condition and reports its source text when false;
//   ZtAssert(expression, file, line)     reports directly.
// Data from outside must never reach a check: it gets an error instead.

// Writes "Assert(<expression>) failed in file <file>, line <line>" to standard error and aborts.
// The name is parenthesised so that the ZtAssert macro below does not expand it.
[[noreturn]] void(ZtAssert)(char const* expression, char const* file, int line) noexcept;

#define ZT_ASSERT(...) ((__VA_ARGS__) ? static_cast<void>(0) : (ZtAssert)(#__VA_ARGS__, __FILE__, __LINE__))
#define ZT_ASSERT_PICK_(_1, _2, _3, NAME, ...) NAME
#define ZT_ASSERT_REPORT_(expression, file, line) (ZtAssert)(expression, file, line)
// Two arguments would silently check only the second through the comma operator: refuse them.
// (A condition with a top-level comma, as in a template argument list, needs its own parentheses.)
#define ZT_ASSERT_TWO_ARGUMENTS_(a, b) \
    static_assert(false, "ZtAssert takes a condition, or an expression text, a file and a line")
#define ZtAssert(...) \
    ZT_ASSERT_PICK_(__VA_ARGS__, ZT_ASSERT_REPORT_, ZT_ASSERT_TWO_ARGUMENTS_, ZT_ASSERT, ZT_ASSERT)(__VA_ARGS__)
