#include "ZtParse/TokenizerConfiguration.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtParse/LogTokenizer.h"

#include <boost/algorithm/string/split.hpp>

#include <locale>
#include <vector>

namespace zt {

namespace {

std::vector<std::string> splitItems(std::string const& text, char const* separators)
{
    std::vector<std::string> items;
    boost::algorithm::split(items, text, [separators](char c) { return std::strchr(separators, c) != nullptr; });
    std::erase_if(items, [](std::string const& item) { return item.empty(); });
    return items;
}

[[noreturn]] void throwParse(std::string const& message)
{
    ThrowException(Exception(message, "Parse", 1), __PRETTY_FUNCTION__, __LINE__);
}

std::unordered_set<std::string> const& emptyParserSet()
{
    static std::unordered_set<std::string> const empty;
    return empty;
}

} // namespace

TokenizerConfiguration::TokenizerConfiguration(TokenizedDeviceMap devices_, uint16_t ctypeMask_,
                                               uint64_t minTokenLength_, uint64_t maxTokenLength_, bool unicode_,
                                               bool deduplicate)
    : devices(std::move(devices_)), ctypeMask(ctypeMask_), minTokenLength(minTokenLength_),
      maxTokenLength(maxTokenLength_), unicode(unicode_)
{
    // Refused here, where the values meet, rather than when the parsers are next rebuilt.
    checkTokenLengths(minTokenLength, maxTokenLength);
    deviceSet = TokenizedDeviceSet::makeShared(devices, deduplicate);
}

TokenizerConfiguration const& TokenizerConfiguration::defaults()
{
    static TokenizerConfiguration const config(parseDeviceList("unknown"), parseCTypeMask("alpha"), 3, 255, true, true);
    return config;
}

TokenizedDeviceMap TokenizerConfiguration::parseDeviceList(std::string const& text)
{
    TokenizedDeviceMap map;
    for (auto const& item : splitItems(text, ",")) {
        std::vector<std::string> fields;
        boost::algorithm::split(fields, item, [](char c) { return c == ':'; });
        if (fields.size() == 1) {
            map[Variant(item, ztText)].clear();
        } else if (fields.size() == 2 && !fields[0].empty() && !fields[1].empty()) {
            auto [entry, created] = map.try_emplace(Variant(fields[0], ztText));
            // A device listed alone keeps every scanner.
            if (created || !entry->second.empty()) {
                entry->second.insert(fields[1]);
            }
        } else {
            throwParse(fi18n("Unsupported '<device|*>[:<parser>]' pair, '%1%'", item));
        }
    }
    return map;
}

uint16_t TokenizerConfiguration::parseCTypeMask(std::string const& text)
{
    uint16_t mask = 0;
    for (auto const& item : splitItems(text, ",|")) {
        if (item == "alpha") {
            mask |= std::ctype_base::alpha;
        } else if (item == "digit") {
            mask |= std::ctype_base::digit;
        } else if (item == "space") {
            mask |= std::ctype_base::space;
        } else if (item == "punct") {
            mask |= std::ctype_base::punct;
        } else {
            throwParse(fi18n("Unsupported character class: %1%", item));
        }
    }
    return mask;
}

void TokenizerConfiguration::checkTokenLengths(uint64_t minTokenLength, uint64_t maxTokenLength)
{
    if (char const* message = LogTokenLengthProblem(minTokenLength, maxTokenLength)) {
        throwParse(fi18n(message));
    }
}

Variant const TokenizedDeviceSet::DEVICE_UNKNOWN(std::string("unknown"), ztText);
Variant const TokenizedDeviceSet::DEVICE_WILDCARD(std::string("*"), ztText);

std::shared_ptr<TokenizedDeviceSet const> TokenizedDeviceSet::makeShared(TokenizedDeviceMap const& devices,
                                                                         bool deduplicate)
{
    struct Shared : TokenizedDeviceSet {
        Shared(TokenizedDeviceMap devices, bool deduplicate) : TokenizedDeviceSet(std::move(devices), deduplicate) {}
    };
    return std::make_shared<Shared const>(devices, deduplicate);
}

TokenizedDeviceSet::TokenizedDeviceSet(TokenizedDeviceMap devices_, bool deduplicate_)
    : devices(std::move(devices_)), deduplicate(deduplicate_)
{
    unknownEntry = isDeviceEnabled(DEVICE_UNKNOWN);
    wildcardEntry = isDeviceEnabled(DEVICE_WILDCARD);
    noDevices = devices.empty();
    unknownAllParsers = unknownEntry.found && unknownEntry.count == 0;
    unknownSomeParsers = unknownEntry.found && unknownEntry.count > 0;
    wildcardAllParsers = wildcardEntry.found && wildcardEntry.count == 0;
    wildcardSomeParsers = wildcardEntry.found && wildcardEntry.count > 0;
    if (unknownAllParsers) {
        // Events whose device type is literally "unknown" then fall to the message-id test. The
        // names of unknownEntry are read only when "unknown" has names, so they never dangle.
        devices.erase(DEVICE_UNKNOWN);
        unknownEntry.names = &emptyParserSet();
    }
}

TokenizedDeviceSet::Lookup TokenizedDeviceSet::isDeviceEnabled(Variant const& device) const
{
    auto const found = devices.find(device);
    if (found == devices.end()) {
        return {false, 0, &emptyParserSet()};
    }
    return {true, found->second.size(), &found->second};
}

} // namespace zt
