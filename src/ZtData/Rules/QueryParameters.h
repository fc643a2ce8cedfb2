#pragma once

// The parsed parameters of one query call, built by the query handler and handed to the data
// collection and the query engine.

#include "ZtData/Language/LanguageKey.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace zt {

class SdkRBAC;

struct QueryParameters {
    // Flag bits of a query call.
    static constexpr std::uint32_t FLAG_QUERY_LOG = 0x4000;
    static constexpr std::uint32_t FLAG_EXPERIMENTAL = 0x10000;
    // The largest "size" a call may ask for.
    static constexpr std::uint32_t MAX_RESULT_SIZE = 1677721;

    // "" gives 0; digits only the number itself; otherwise ','-separated names, lower-cased and
    // stripped of '_', '-' and ' ' ("querylog", "experimental"). Anything else fails with "Invalid
    // flags option %1%" (module "SDK", code 111).
    static std::uint32_t parseFlags(std::string const& text);

    std::string _query;
    std::uint32_t _resultSize = 0;
    std::uint32_t _flags = 0;
    std::uint64_t _threshold = 0;
    bool _reverse = false;
    std::set<LanguageKey> _keys;
    SdkRBAC const* _rbac = nullptr; // not owned
    std::uint64_t _maxGroups = 1000;
    std::uint64_t _whereSessionLimit = std::numeric_limits<std::uint64_t>::max();
    // The meta id range [first, second], when set.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> _idRange;
    std::uint64_t _sessionBatch = 100000;
    std::uint32_t _parallel = 0;
    std::uint32_t _partition = 0;
    std::uint32_t _totalPartitions = 0;
    std::string _search;
    std::uint64_t _streamLimit = std::numeric_limits<std::uint64_t>::max();
};

} // namespace zt
