#include "ZtLogParse/ParseRule.h"

#include "ZtCore/Assert.h"

#include <algorithm>
#include <iterator>

namespace zt::lumivane {

ParseRule::ParseRule(std::string id_, uint16_t order_, bool stopOnMatch_, std::vector<std::string> literals_,
                     Pattern pattern_, std::vector<MetaHandle> captures_, std::vector<MetaHandle> meta_,
                     std::pair<uint64_t, uint64_t> extents)
    : id(std::move(id_)), order(order_), stopOnMatch(stopOnMatch_), pattern(std::move(pattern_)),
      captures(std::move(captures_)), meta(std::move(meta_)), searchBefore(extents.first),
      searchAfter(extents.second)
{
    mergeLiterals(literals_);
}

ParseRule::ParseRule(std::string id_, uint16_t order_, bool stopOnMatch_, std::vector<std::string> literals_,
                     std::vector<MetaHandle> meta_)
    : ParseRule(std::move(id_), order_, stopOnMatch_, std::move(literals_), boost::regex(), {}, std::move(meta_),
                {0, 0})
{
    isPartial = true;
}

void ParseRule::mergeLiterals(std::vector<std::string>& added)
{
    containedLiterals.clear();
    if (literals.empty()) {
        literals = std::move(added);
    } else {
        literals.insert(literals.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    }
    added.clear();
    std::stable_sort(literals.begin(), literals.end(),
                     [](std::string const& a, std::string const& b) { return a.size() < b.size(); });
    for (std::size_t i = 0; i < literals.size(); ++i) {
        for (std::size_t j = i + 1; j < literals.size(); ++j) {
            auto const at = literals[j].find(literals[i]);
            if (at != std::string::npos) {
                containedLiterals.emplace(literals[i], IndexAndOffset{j, at});
            }
        }
    }
}

void ParseRule::mergePartial(ParseRule&& partial)
{
    ZtAssert(!isPartial && partial.isPartial);
    mergeLiterals(partial.literals);
    isEnabled = partial.isEnabled;
    order = partial.order;
    stopOnMatch = partial.stopOnMatch;
    meta.insert(meta.end(), std::make_move_iterator(partial.meta.begin()), std::make_move_iterator(partial.meta.end()));
    partial.meta.clear();
}

bool ParseRule::isZtFormatSupported(ZtVariantFormat format)
{
    switch (format) {
    case ztInt8:
    case ztUInt8:
    case ztInt16:
    case ztUInt16:
    case ztInt32:
    case ztUInt32:
    case ztInt64:
    case ztUInt64:
    case ztFloat32:
    case ztFloat64:
    case ztIPv4:
    case ztIPv6:
    case ztMAC:
        return true;
    default:
        return false;
    }
}

} // namespace zt::lumivane
