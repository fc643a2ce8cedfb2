#pragma once

// The entry function of the parameter fuzz target, shared with the unit test that replays its
// corpus: a parameter text read as a list, and every value read by each typed getter, as a size
// and as a typed time. Refusals must be the system's exceptions; anything else escaping, or
// undefined behaviour under the sanitizers, is a finding.

#include "ZtCore/ByteSize.h"
#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/TimeUtils.h"
#include "ZtUtils/Values/Variant.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdint>
#include <string>

namespace zt::fuzz {

template <class T>
void fuzzGet(StringParams const& params, std::string const& name)
{
    T value{};
    try {
        params.get(name, value);
    } catch (Exception const&) {
    }
}

inline void fuzzParamText(std::string const& text)
{
    StringParams params;
    try {
        params.parse(text);
    } catch (Exception const&) {
    }
    for (auto const& [name, value] : params) {
        fuzzGet<boost::posix_time::ptime>(params, name);
        fuzzGet<boost::posix_time::time_duration>(params, name);
        fuzzGet<std::int32_t>(params, name);
        fuzzGet<unsigned long long>(params, name);
        fuzzGet<StringParams>(params, name);
        try {
            ByteSize size(value, "MB");
            (void)size.toString(2, true);
        } catch (Exception const&) {
        }
        Variant time;
        if (time.parseString(value.data(), value.size(), ztTimeT))
            (void)as<std::string>(time);
        if (auto const parsed = tryTimeOrDateFromText(value))
            (void)ptimeToSimpleString(*parsed);
        try {
            (void)timeFromIsoString(value);
        } catch (Exception const&) {
        }
    }
}

} // namespace zt::fuzz
