#include "ZtLogParse/CefVariableCallback.h"

#include "ZtLogParse/CefExtension.h"
#include "ZtUtils/Values/Variant.h"

#include <string>

namespace zt::lumivane {

void CefVariableCallback::operator()(VariableType const& variable, CharRange value, CharRange raw)
{
    std::string text;
    if (!unescapeCefValue(value, text)) {
        _next(variable, value, raw);
        return;
    }
    // The unescaped text lives only for the call.
    _next(variable, CharRange(text.data(), text.data() + text.size()), raw);
}

void CefVariableCallback::operator()(VariableType const& variable, std::string const& value)
{
    _next(variable, value);
}

void CefVariableCallback::operator()(VariableType const& variable, long value)
{
    _next(variable, value);
}

void CefVariableCallback::operator()(VariableType const& variable, Variant const& value, CharRange range)
{
    _next(variable, value, range);
}

void CefVariableCallback::operator()(ScannerType scanner, CharRange range)
{
    _next(scanner, range);
}

} // namespace zt::lumivane
