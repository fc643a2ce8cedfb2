#pragma once

// The value callback of CEF events: extension values keep their escapes in the event's text and
// are unescaped on their way to the wrapped callback; every other kind of value passes unchanged.

#include "ZtLogParse/VariableCallback.h"

namespace zt::lumivane {

class CefVariableCallback : public VariableCallback {
public:
    explicit CefVariableCallback(VariableCallback& next) : _next(next) {}

    void operator()(VariableType const& variable, CharRange value, CharRange raw) override;
    void operator()(VariableType const& variable, std::string const& value) override;
    void operator()(VariableType const& variable, long value) override;
    void operator()(VariableType const& variable, Variant const& value, CharRange range) override;
    void operator()(ScannerType scanner, CharRange range) override;

private:
    VariableCallback& _next;
};

} // namespace zt::lumivane
