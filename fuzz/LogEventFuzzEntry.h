#pragma once

// Entry function of the log event record target, shared with the test that replays its corpus:
// the header, meta block, message and trailing items the capture stage stores for a log event,
// as the parse engine reads them. The records of imported packets are anyone's bytes.

#include "FuzzFinding.h"

#include "ZtData/Records/LogEvent.h"
#include "ZtLogParse/LogEventMeta.h"
#include "ZtLogParse/MetaScrubber.h"
#include "ZtLogParse/ParseEngine.h"
#include "ZtUtils/Grammar/Rfc5424Grammar.h"
#include "ZtUtils/Values/Variant.h"

#include <deque>
#include <string>
#include <vector>

namespace zt::fuzz {

namespace detail {

// Counts what reaches it; a value of a format the header cannot give is a finding.
struct LogEventValues : lumivane::VariableCallback {
    void operator()(lumivane::VariableType const&, lumivane::CharRange value, lumivane::CharRange) override { check(value); }
    void operator()(lumivane::VariableType const&, std::string const&) override {}
    void operator()(lumivane::VariableType const&, long) override {}
    void operator()(lumivane::VariableType const& variable, Variant const& value, lumivane::CharRange) override
    {
        if (value.format() != ztIPv4 && value.format() != ztIPv6 && value.format() != ztText) {
            finding("the header gave " + variable.key + " a value of format " + Variant::getFormatText(value.format()));
        }
    }
    void operator()(lumivane::ScannerType, lumivane::CharRange range) override { check(range); }
    void check(lumivane::CharRange range)
    {
        if (range.begin() > range.end()) {
            finding("a value range ends before it begins");
        }
    }
};

} // namespace detail

// Any record gives its header meta or nothing, within its own bytes; any bytes after the message
// read as trailing items within their own bytes.
inline void fuzzLogEventRecord(std::string const& bytes)
{
    std::deque<lumivane::VariableType> variables;
    lumivane::ParseEngine::MappedVariables mapped;
    for (auto* slot : {&mapped.deviceHost, &mapped.deviceIp, &mapped.deviceIpv6, &mapped.forwardIp,
                       &mapped.forwardIpv6, &mapped.lcCid, &mapped.priFacility, &mapped.priSeverity}) {
        *slot = &variables.emplace_back();
    }
    detail::LogEventValues values;

    // The record in a buffer of its own size, so that a read past it is seen.
    std::vector<uint8_t> record(bytes.begin(), bytes.end());
    if (record.size() >= sizeof(LogEventHeader)) {
        auto& header = *reinterpret_cast<LogEventHeader*>(record.data());
        std::string const line(bytes.begin() + sizeof(LogEventHeader), bytes.end());
        Zt5424ParseHelper helper;
        helper.parse(rfc5424::Range(line.data(), line.data() + line.size()), sharedMessageParse());
        (void)lumivane::applyLogEventMeta(header, record.size(), values, mapped, 134, nullptr, &helper);
        (void)lumivane::applyLogEventMeta(header, record.size(), values, mapped, 0, nullptr, nullptr);
    }

    lumivane::CharRange range;
    Variant value;
    auto const* text = reinterpret_cast<char const*>(bytes.data());
    lumivane::ParseEngine::readTrailingItems(lumivane::CharRange(text, text + bytes.size()), range, value);
    if (!range.empty() && (range.begin() < text || range.end() > text + bytes.size())) {
        finding("a trailing range lies outside the items");
    }
}

} // namespace zt::fuzz
