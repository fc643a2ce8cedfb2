#pragma once

// How sure the log parser is of a device type it discovered (rather than was told): a
// confidence from the header matches of every device for the event, whether a message matched,
// and how the device was mapped.

#include "ZtCore/Exception.h"
#include "ZtLogParse/ConfidenceMatch.h"
#include "ZtLogParse/DeviceMapping.h"
#include "ZtUtils/Values/VariantFwd.h"

#include <boost/range/iterator_range.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zt::lumivane {

class ParseFile;

/// A contradiction in the inputs of a score.
class DiscoveryScoreException : public Exception {
public:
    explicit DiscoveryScoreException(std::string const& message) : Exception(message, "", 1) {}
};

class LogConfidenceScore {
public:
    /// The name of a device file in the explanation written at debug level.
    using DeviceNamer = std::function<std::string(ParseFile const*)>;

    LogConfidenceScore() = default;

    /// Clears the per-event inputs; the debug switch and the namer stay.
    void reset();
    /// The confidence of the current event; throws DiscoveryScoreException on contradictory inputs.
    double confidence(HeaderPrioritySetMap const& matches, boost::iterator_range<char const*> log);
    void calculatePriorityPercentile(HeaderPrioritySetMap const& matches);

    /// Percentage: -1 below 0, 1 above 0 below 1 %, else rounded to the nearest, ties to even.
    static int32_t toUInt(double confidence);
    /// That percentage as a UInt8 value (-1 as 255 never happens: callers pass known scores).
    static Variant toVariant(double confidence);

    void setMappingType(DeviceMappingType type) { _mappingType = type; }
    DeviceMappingType mappingType() const { return _mappingType; }
    bool isHardMapped() const { return _mappingType == MAPPING_HARD; }
    bool isSoftMapped() const { return _mappingType == MAPPING_SOFT; }
    bool isContentMapped() const { return _mappingType == MAPPING_DYNAMIC; }
    std::string mappingToString() const { return mappingTypeString(_mappingType); }

    void setMatchedDevice(ParseFile const* device) { _matchedDevice = device; }
    ParseFile const* matchedDevice() const { return _matchedDevice; }
    bool context() const { return _context; }
    void setPriority(uint16_t priority) { _priority = priority; }
    void setMessageMatch(bool match) { _messageMatch = match; }
    void setContext(bool context) { _context = context; }
    void setDirectedMsgMatch(bool directed) { _directedMsgMatch = directed; }
    void setDebug(bool debug) { _debug = debug; }
    void setDeviceNamer(DeviceNamer namer) { _namer = std::move(namer); }

    std::vector<uint16_t> const& deviceCounts() const { return _deviceCounts; }
    std::set<ParseFile const*> const& unmatchedDevices() const { return _unmatchedDevices; }
    uint16_t headerMatches() const { return _headerMatches; }
    double priorityPercentile() const { return _priorityPercentile; }

private:
    void explain(boost::iterator_range<char const*> log, double r) const;

    std::vector<uint16_t> _deviceCounts;
    std::set<ParseFile const*> _unmatchedDevices;
    ParseFile const* _matchedDevice = nullptr;
    uint16_t _headerMatches = 0;
    DeviceMappingType _mappingType = MAPPING_NONE;
    bool _messageMatch = false;
    bool _context = false;
    bool _directedMsgMatch = false;
    double _priorityPercentile = -1;
    uint16_t _priority = 0;
    bool _debug = false;
    DeviceNamer _namer;
};

} // namespace zt::lumivane
