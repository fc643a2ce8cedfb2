#pragma once

// Value formats for tests of typed variables: values that start with a prefix, values of digits.

#include "ZtLogParse/TypedVariables.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

namespace zt::lumivane::test {

// Matches values that start with its prefix. On a match it records the value at index 0 (when a
// meta variable is registered there) and then, when asked, a scan request; it may also record a
// fragment before failing, as a format that gives up half way does.
class PrefixFormat : public SingleCaptureType {
public:
    explicit PrefixFormat(std::string prefix, bool scanRequest = false, bool recordBeforeFailing = false)
        : _prefix(std::move(prefix)), _scanRequest(scanRequest), _recordBeforeFailing(recordBeforeFailing)
    {
    }

    bool match(CharRange const& value, TypeCaptures& captures) const override
    {
        bool const matched = std::string(value.begin(), value.end()).rfind(_prefix, 0) == 0;
        if (matched || _recordBeforeFailing)
            recordCapture(value, 0, value, captures, nullptr);
        if (matched && _scanRequest)
            captures.emplace_back(owner(), 0, 0, value, static_cast<ScannerType>(4));
        return matched;
    }
    std::ostream& stream(std::ostream& os) const override { return os << "prefix '" << _prefix << "'"; }

private:
    std::string _prefix;
    bool _scanRequest;
    bool _recordBeforeFailing;
};

inline std::shared_ptr<PrefixFormat> prefix(std::string p, bool scanRequest = false, bool recordBeforeFailing = false)
{
    return std::make_shared<PrefixFormat>(std::move(p), scanRequest, recordBeforeFailing);
}

// Matches a value of one or more decimal digits.
class DigitsFormat : public SingleCaptureType {
public:
    bool match(CharRange const& value, TypeCaptures&) const override
    {
        return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
    std::ostream& stream(std::ostream& os) const override { return os << "digits"; }
};

} // namespace zt::lumivane::test
