#include "ZtLogParse/StructuredData.h"

namespace zt::rfc5424 {

bool StructuredData::unescape(std::string_view value, bool escaped, std::string& out, bool force)
{
    out.clear();
    if (!escaped && !force) {
        return false;
    }
    out.reserve(value.size());
    bool replaced = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char const c = value[i];
        if (c == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\' || value[i + 1] == ']')) {
            out += value[++i];
            replaced = true;
        } else {
            out += c;
        }
    }
    return replaced;
}

} // namespace zt::rfc5424
