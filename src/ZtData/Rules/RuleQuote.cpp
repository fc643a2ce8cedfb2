#include "ZtData/Rules/RuleQuote.h"

namespace zt {

void appendQuotedRuleString(std::string& out, std::string_view text)
{
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

void appendRuleValue(std::string& out, Variant const& value)
{
    switch (value.format()) {
    case ztInt8:
    case ztUInt8:
    case ztInt16:
    case ztUInt16:
    case ztInt32:
    case ztUInt32:
    case ztInt64:
    case ztUInt64:
    case ztUInt128:
    case ztIPv4:
    case ztIPv6:
    case ztMAC: {
        std::string text;
        Variant::getValueText(value.format(), value.size(), value.value, text);
        out += text;
        return;
    }
    case ztText:
        appendQuotedRuleString(out, as<std::string_view>(value));
        return;
    default: {
        std::string text;
        Variant::getValueText(value.format(), value.size(), value.value, text);
        appendQuotedRuleString(out, text);
        return;
    }
    }
}

} // namespace zt
