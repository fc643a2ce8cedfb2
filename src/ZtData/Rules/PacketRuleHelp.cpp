#include "ZtData/Rules/PacketRuleHelp.h"

#include "ZtCore/Exception.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"

#include <utility>

namespace zt {

PacketRuleHelp::PacketRuleHelp(uint32_t ruleId, std::string const& definition) : id(ruleId)
{
    parse(definition);
}

PacketRuleHelp::PacketRuleHelp(uint32_t ruleId, std::string const& definition, AppRuleStats& stats)
    : id(ruleId), statistics(&stats)
{
    parse(definition);
}

void PacketRuleHelp::parse(std::string const& definition)
{
    StringParams params(definition);
    if (!params.exists("name")) {
        params.clear();
        params.oldDecode(definition);
    }
    params.get("name", name);
    params.get("rule", rule);
    params.get("ruleError", ruleError);
    params.get("order", order);
    params.get("thresh", threshold);
    params.get("timewin", timeWindow);
    params.get("key", key);
    params.get("collection", collection);

    std::string value;
    if (params.exists("filter")) {
        flags = (flags & ~uint64_t(DISPOSITION)) | FILTER;
    } else if (params.exists("truncate")) {
        flags = (flags & ~uint64_t(DISPOSITION)) | TRUNCATE;
        value.clear();
        params.get("truncate", value);
        if (!value.empty()) {
            flags |= TRUNCATE_SIZE;
            if (value != "app")
                params.get("truncate", truncateSize);
        }
    } else if (params.exists("keep")) {
        flags = (flags & ~uint64_t(DISPOSITION)) | KEEP;
    }

    static std::pair<char const*, uint64_t> const keywords[] = {
        {"assemble", ASSEMBLE},   {"appmeta", APPMETA},       {"networkmeta", NETWORKMETA}, {"alert", ALERT},
        {"stat", STAT},           {"disable", DISABLE},       {"assemtest", ASSEMTEST},     {"noindex", NOINDEX},
        {"transient", TRANSIENT}, {"collection", COLLECTION}, {"forward", FORWARD},         {"realtime", REALTIME},
        {"notify", NOTIFY},       {"stream", STREAM},         {"skipexport", SKIPEXPORT},
    };
    for (auto const& [word, bit] : keywords) {
        if (!params.exists(word))
            continue;
        flags |= bit;
        if (bit == ALERT) {
            params.get("alert", alert);
        } else if (bit == STAT) {
            value.clear();
            params.get("stat", value);
            for (std::string& part : stat)
                part.clear();
            std::size_t start = 0;
            for (int i = 0; i < 3; ++i) {
                std::size_t const colon = value.find(':', start);
                stat[i] = value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
                if (colon == std::string::npos)
                    break;
                start = colon + 1;
            }
        }
    }

    value.clear();
    if (params.get("severity", value) && !value.empty()) {
        uint32_t s = 0;
        params.get("severity", s);
        if (s == 0 || s > 10)
            ThrowException(ArgumentError(fi18n("Invalid severity value '%1%'", s), "AppRules", 111),
                           __PRETTY_FUNCTION__, __LINE__);
        severity = s;
    }
    params.get("uuid", uuid);
    params.get("version", version);
}

} // namespace zt
