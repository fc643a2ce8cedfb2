#pragma once

// The two-way map between the 16-bit key ids of a meta file or stream and the (key, value format)
// pairs they stand for. Both sides are ordered and unique.

#include "ZtData/Language/LanguageKeyFormat.h"

#include <boost/bimap.hpp>
#include <boost/bimap/set_of.hpp>

#include <cstdint>

namespace zt {

// Orders pairs by key, then by format.
struct LanguageKeyFormatLess {
    bool operator()(LanguageKeyFormat const& a, LanguageKeyFormat const& b) const noexcept
    {
        if (a.key != b.key)
            return a.key < b.key;
        return static_cast<int>(a.format) < static_cast<int>(b.format);
    }
};

using MetaLanguageMapBase =
    boost::bimap<boost::bimaps::set_of<std::uint16_t>, boost::bimaps::set_of<LanguageKeyFormat, LanguageKeyFormatLess>>;

// A class rather than an alias so that record headers can forward-declare it.
class MetaLanguageMap : public MetaLanguageMapBase {
public:
    using MetaLanguageMapBase::MetaLanguageMapBase;
    using value_type = MetaLanguageMapBase::value_type;

    // The id a new pair gets: one above the largest id, 1 for an empty map.
    std::uint16_t nextId() const
    {
        return left.empty() ? std::uint16_t(1) : static_cast<std::uint16_t>(left.rbegin()->first + 1);
    }
};

} // namespace zt
