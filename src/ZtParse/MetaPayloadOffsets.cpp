#include "ZtParse/MetaPayloadOffsets.h"

#include "ZtCore/Log.h"

namespace zt {

MetaPayloadOffsets::MetaPayloadOffsets()
    : _debug(Log::get() != nullptr && Log::get()->isLogging("Parse", LogLevel::Debug, false))
{
}

std::string MetaPayloadOffsets::text() const
{
    std::string out = "Parsing recorded meta offsets: ";
    for (auto const& offset : _offsets) {
        if (offset.stream >= 0 && offset.stream <= 2) {
            out += "S" + std::to_string(offset.stream) + ",";
        }
        out += std::to_string(offset.start) + "," + std::to_string(offset.end) + " ";
    }
    return out;
}

void MetaPayloadOffsets::report() const
{
    if (_debug) {
        Log::log(LogLevel::Debug, "Parse", text());
    }
}

} // namespace zt
