#pragma once

// The receivers of values that log parsing produces: VariableCallback takes every value the
// content engine captures or computes (the parse engine's meta scrubber is one), and
// MetaVariableCallbacks takes the screened and typed values that become meta (the log parser).
// ScanStateCallbacks is the scanning parsers' shared state as the scrubber reaches it.

#include "ZtData/Lumivane/Ranges.h"

#include <cstdint>
#include <string>

namespace zt {
class Variant;
}

namespace zt::lumivane {

class VariableType;
/// The post-session scanners, defined with them.
enum class ScannerType : uint32_t;

class VariableCallback {
public:
    virtual ~VariableCallback() = default;
    /// A captured value with the range of the log text it came from (may be empty).
    virtual void operator()(VariableType const& variable, CharRange value, CharRange context) = 0;
    virtual void operator()(VariableType const& variable, std::string const& value) = 0;
    virtual void operator()(VariableType const& variable, long value) = 0;
    virtual void operator()(VariableType const& variable, Variant const& value, CharRange context) = 0;
    /// Asks the scanner of that type to scan the range after the session.
    virtual void operator()(ScannerType scanner, CharRange range) = 0;
};

class MetaVariableCallbacks {
public:
    virtual ~MetaVariableCallbacks() = default;
    virtual void operator()(VariableType const& variable, CharRange value, CharRange context) = 0;
    virtual void operator()(VariableType const& variable, std::string const& value) = 0;
    virtual void operator()(VariableType const& variable, Variant const& value, CharRange context) = 0;
};

class ScanStateCallbacks {
public:
    virtual ~ScanStateCallbacks() = default;
    /// The range became meta: the post-session scanners skip it. Whether it was new.
    virtual bool consumeParsedRange(CharRange const& range) = 0;
    virtual void requestPostSessionScan(ScannerType scanner, CharRange const& range) = 0;
};

} // namespace zt::lumivane
