#include "ZtLogParse/LogConfidenceScore.h"

#include "ZtCore/JsonValue.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Values/Variant.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace zt::lumivane {

namespace {

char const* const CONFIDENCE_MODULE = "LogParse-Confidence";

/// Indexing at or past the end gives the last element.
class ModificationVector {
public:
    ModificationVector(std::initializer_list<double> values) : _values(values) {}
    double operator[](size_t index) const { return _values[std::min(index, _values.size() - 1)]; }

private:
    std::vector<double> _values;
};

ModificationVector const diffMV{0, 0.025, 0.05, 0.075};
ModificationVector const matchedMV{0.875, 0.85, 0.825, 0.8};
ModificationVector const matchCountMod{0.7, 0.721, 0.735, 0.7525};
ModificationVector const mv2{0.85, 0.825, 0.8, 0.775};
double const PERCENTILE[] = {-0.1, -0.08, -0.07, -0.06, -0.05, -0.04, -0.02, 0, 0, 0.025, 0.05};

/// The counts of other devices, largest first, at most five of them.
std::vector<uint16_t> largestCounts(std::vector<uint16_t>& counts)
{
    std::sort(counts.begin(), counts.end(), std::greater<>());
    return std::vector<uint16_t>(counts.begin(), counts.begin() + std::min<size_t>(counts.size(), 5));
}

[[noreturn]] void contradiction(char const* message)
{
    ThrowException(DiscoveryScoreException(fi18n(message)), __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

void LogConfidenceScore::reset()
{
    _deviceCounts.clear();
    _unmatchedDevices.clear();
    _matchedDevice = nullptr;
    _headerMatches = 0;
    _mappingType = MAPPING_NONE;
    _messageMatch = false;
    _context = false;
    _directedMsgMatch = false;
    _priorityPercentile = -1;
    _priority = 0;
}

int32_t LogConfidenceScore::toUInt(double confidence)
{
    double const x = confidence * 100.0;
    if (x < 0) {
        return -1;
    }
    if (x > 0 && x < 1) {
        return 1;
    }
    return static_cast<int32_t>(std::nearbyint(x));
}

Variant LogConfidenceScore::toVariant(double confidence)
{
    return Variant(static_cast<uint8>(toUInt(confidence)));
}

void LogConfidenceScore::calculatePriorityPercentile(HeaderPrioritySetMap const& matches)
{
    if (matches.empty() || _matchedDevice == nullptr || _priority == 0) {
        return;
    }
    uint32_t higher = 0;
    uint32_t total = 0;
    for (auto const& [device, list] : matches) {
        if (device == _matchedDevice) {
            _headerMatches = static_cast<uint16_t>(std::min<size_t>(list.size(), UINT16_MAX));
            continue;
        }
        int64_t n = int64_t(list.size());
        for (ConfidenceMatch const& match : list) {
            if (match.invalid) {
                --n;
            } else {
                ++total;
                higher += match.matchPriority > _priority ? 1 : 0;
            }
        }
        if (n > 0) {
            _unmatchedDevices.insert(device);
            _deviceCounts.push_back(static_cast<uint16_t>(std::min<int64_t>(n, UINT16_MAX)));
        }
    }
    if (total > 0) {
        _priorityPercentile = double(total - higher) / double(total);
    }
}

double LogConfidenceScore::confidence(HeaderPrioritySetMap const& matches, boost::iterator_range<char const*> log)
{
    calculatePriorityPercentile(matches);
    double r = 1.0;
    int const headers = _headerMatches;
    if (_deviceCounts.empty() && headers == 0) {
        if (_messageMatch && !_directedMsgMatch) {
            contradiction("When discovery is performed, confidence cannot have a message match without a header and "
                          "device match.");
        }
        r = _directedMsgMatch             ? 1.0
            : _context && isHardMapped() ? 0.35
            : _context                   ? 0.3
            : isHardMapped()             ? 0.2
                                         : 0.0;
    } else if (_messageMatch) {
        if (headers == 0) {
            contradiction("Confidence cannot have a message match without a header");
        }
        double const bonus = (isHardMapped() ? 0.025 : 0) + (_context ? 0.05 : 0);
        std::vector<uint16_t> counts = _deviceCounts;
        for (int const c : largestCounts(counts)) {
            if (c == 0) {
                contradiction("Device count values must be greater than zero");
            }
            double const m = matchedMV[size_t(c - 1)];
            double const d = diffMV[size_t(std::abs(c - headers))];
            r *= c == headers ? m + bonus : c > headers ? m - d + bonus : m + d + bonus;
        }
    } else if (headers == 0) {
        if (_deviceCounts.size() == 1) {
            contradiction("Invalid discovery score scenario where deviceCounts.size()=1 && headerMatches=0");
        }
        r = 0;
    } else {
        r = matchCountMod[size_t(headers - 1)] + (isHardMapped() ? 0.03 : 0) + (_context ? 0.05 : 0);
        std::vector<uint16_t> counts = _deviceCounts;
        for (int const c : largestCounts(counts)) {
            if (c == 0) {
                contradiction("Device count values must be greater than zero");
            }
            double const m = mv2[size_t(c - 1)];
            double const d = diffMV[size_t(std::abs(c - headers))];
            r *= c == headers ? m : c > headers ? m - d : m + d;
        }
    }
    if (r > 0 && r < 1 && _priorityPercentile >= 0) {
        int64_t const i = int64_t(std::floor(_priorityPercentile * 10));
        if (i < 0 || i > 10) {
            Log::log(LogLevel::Warning, "LogParse",
                     fi18n("Invalid priority percentile index '%1%' with value '%2%'", i, _priorityPercentile));
        } else {
            double const g = PERCENTILE[i] + r;
            r = g >= 1 ? r + (1 - r) / 2 : g <= 0 ? r * 0.5 : g;
        }
    }
    if (_debug) {
        explain(log, r);
    }
    return r;
}

void LogConfidenceScore::explain(boost::iterator_range<char const*> log, double r) const
{
    auto const name = [this](ParseFile const* device) { return device != nullptr && _namer ? _namer(device) : ""; };
    uint64_t totalHeaders = _headerMatches;
    JsonValue::Array counts;
    for (uint16_t const c : _deviceCounts) {
        totalHeaders += c;
        counts.emplace_back(unsigned(c));
    }
    JsonValue::Array unmatched;
    for (ParseFile const* device : _unmatchedDevices) {
        unmatched.emplace_back(name(device));
    }
    JsonValue const explanation(JsonValue::Object{
        {"log", std::string(log.begin(), log.end())},
        {"totalDeviceMatches", uint64_t(_deviceCounts.size() + (_headerMatches != 0 ? 1 : 0))},
        {"headerMatches", unsigned(_headerMatches)},
        {"totalHeaderMatches", totalHeaders},
        {"matchedDevice", name(_matchedDevice)},
        {"messageMatch", _messageMatch},
        {"directedMsgMatch", _directedMsgMatch},
        {"mapped", mappingToString()},
        {"context", _context},
        {"priorityPercentile", _priorityPercentile},
        {"discoveryScore", r},
        {"deviceHeaderCounts", std::move(counts)},
        {"unmatchedDevices", std::move(unmatched)},
    });
    Log::log(LogLevel::Debug, CONFIDENCE_MODULE, explanation.write());
}

} // namespace zt::lumivane
