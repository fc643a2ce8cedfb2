#pragma once

// Entry function of the fuzz target over the log scanners: the text of a log event, which arrives
// from outside, goes through the scan state, the parse-rules, IPv4, IPv6 and word scanners as the
// logs capture mode chains them. Shared with the test that replays its corpus.

#include "FuzzFinding.h"

#include "ZtCore/UTF8.h"
#include "ZtData/Records/PacketData.h"
#include "ZtParse/IPScanningParser.h"
#include "ZtParse/IPv6ScanningParser.h"
#include "ZtParse/LogTokenParser.h"
#include "ZtParse/ParseRulesScanningParser.h"
#include "ZtParse/ScanningParserState.h"
#include "ZtParse/TokenizerConfiguration.h"
#include "ZtUtils/Values/Variant.h"

#include <memory>
#include <string>
#include <vector>

namespace zt::fuzz {

namespace detail {

// Checks what the scanners add: text lies inside the event, words are lowercase and at most 256
// bytes (valid UTF-8 in unicode mode), values are addresses or text.
class CheckedCallbacks : public ScannerMetaCallbacks {
public:
    CheckedCallbacks(std::string_view event, bool unicode) : _event(event), _unicode(unicode) {}

    void operator()(uint32_t, TextRange const& value) override
    {
        if (value.begin() > value.end()) {
            finding("a scanner added a reversed range");
        }
        bool const inEvent = value.begin() >= _event.data() && value.end() <= _event.data() + _event.size();
        std::string_view const text(value.begin(), static_cast<std::size_t>(value.end() - value.begin()));
        // Fixed meta of a matching rule comes from the rule itself.
        if (!inEvent && text != "login" && text != "deny") {
            finding("a scanner added text from outside the event");
        }
    }
    void operator()(uint32_t key, Variant const& value) override
    {
        auto const format = value.format();
        if (format == ztIPv4 || format == ztIPv6) {
            return;
        }
        if (format != ztText) {
            finding("a scanner added a value that is neither an address nor text");
        }
        if (key == _wordKey) {
            auto const* bytes = reinterpret_cast<char const*>(value.cbegin());
            if (value.size() == 0 || value.size() > 256) {
                finding("a word is empty or longer than 256 bytes");
            }
            if (_unicode && !ValidateUTF8(bytes, bytes + value.size())) {
                finding("a word is no UTF-8");
            }
            for (std::size_t n = 0; n < value.size(); ++n) {
                if (bytes[n] >= 'A' && bytes[n] <= 'Z') {
                    finding("a word holds an upper-case letter");
                }
            }
        }
    }
    uint32_t registerMeta(char const* key, ZtVariantFormat) override
    {
        uint32_t const handle = ++_handles;
        if (std::string_view(key) == "word") {
            _wordKey = handle;
        }
        return handle;
    }
    void registerMetaCallback(char const*, ZtVariantFormat, ScanningParserBase*) override {}

private:
    std::string_view _event;
    bool _unicode;
    uint32_t _handles = 0;
    uint32_t _wordKey = 0;
};

inline std::shared_ptr<lumivane::ParseRules const> fuzzRules()
{
    using lumivane::ParseRule;
    using Handle = ParseRule::MetaHandle;
    static auto const rules = std::make_shared<lumivane::ParseRules const>(lumivane::ParseRules{
        ParseRule("ip", 0, false, {"src=", "ip src="}, ztIPv4, {Handle{"ip.src", ztIPv4, "", 0}}, {}),
        ParseRule("port", 3, false, {"port "}, ztUInt16, {Handle{"port", ztUInt16, "", 0}}, {}),
        ParseRule("mac", 0, false, {"mac "}, ztMAC, {Handle{"eth", ztText, "", 0}}, {}),
        ParseRule("user", 1, true, {"user "}, boost::regex("(\\w+)( from (\\S+))?"),
                  {Handle{"", ztText, "", 0}, Handle{"user", ztText, "", 0}}, {Handle{"action", ztText, "login", 0}},
                  {0, 200}),
        ParseRule("before", 0, false, {" logged"}, boost::regex("\\w+"), {Handle{"who", ztText, "", 0}}, {},
                  {40, 0}),
        ParseRule("none", 0, false, {"x="}, boost::regex(".*"), {Handle{"x", ztText, "", 0}}, {}, {0, 0}),
        ParseRule("host", 0, false, {"host="}, ParseRule::ScanType::HOSTNAME, {Handle{"host", ztText, "", 0}}, {}),
        ParseRule("mail", 0, false, {"@", "mail "}, ParseRule::ScanType::EMAIL, {Handle{"mail", ztText, "", 0}}, {}),
        ParseRule("url", 0, false, {"u"}, ParseRule::ScanType::URI, {Handle{"url", ztText, "", 0}}, {}),
        ParseRule("deny", 0, false, {"deny"}, ParseRule::ScanType::NONE, {}, {Handle{"act", ztText, "deny", 0}}),
    });
    return rules;
}

} // namespace detail

// Selector: bit 0 unicode words, bit 1 legacy address key, bits 2-3 how much of the event the log
// parser consumed, bits 4-5 a requested scan (none, every scanner, IPv4, parse rules), bits 6-7 the
// device type, bits 5-7 also the minimum word length.
inline void fuzzLogScanners(std::string const& bytes)
{
    Selected const input = select(bytes);
    std::string const event(input.data);
    bool const unicode = (input.selector & 1) != 0;
    TokenizerConfiguration const config(TokenizerConfiguration::parseDeviceList("*"),
                                        TokenizerConfiguration::parseCTypeMask("alpha,digit"), 1 + (input.selector >> 5),
                                        255, unicode, true);
    auto state = std::make_shared<ScanningParserState>(config.deviceSet);
    detail::CheckedCallbacks callbacks(event, unicode);
    auto const rules = detail::fuzzRules();
    std::vector<std::unique_ptr<ScanningParserBase>> scanners;
    scanners.push_back(std::make_unique<ParseRulesScanningParser>(state, [rules] {
        return std::vector<DeviceParseRules>{{"default", rules}};
    }));
    scanners.push_back(std::make_unique<IPScanningParser>(state));
    scanners.push_back(std::make_unique<IPv6ScanningParser>(state));
    scanners.push_back(std::make_unique<LogTokenParser>(config, state));
    for (auto& scanner : scanners) {
        scanner->setMetaCallbacks(&callbacks);
        scanner->setLegacyMetaEnabled((input.selector & 2) != 0);
        state->init(*scanner, callbacks);
        scanner->parserInit();
        scanner->sessionInit(1);
    }
    char const* const begin = event.data();
    std::size_t const size = event.size();
    std::size_t const cut = ((input.selector >> 2) & 3) * size / 4;
    state->consumeParsedRange(TextRange(begin + cut / 2, begin + cut));
    using lumivane::ScannerType;
    ScannerType const requests[] = {ScannerType::NONE, ScannerType::ALL, ScannerType::IP, ScannerType::PARSE_RULES};
    if (ScannerType const type = requests[(input.selector >> 4) & 3]; type != ScannerType::NONE) {
        state->requestPostSessionScan(type, TextRange(begin + size / 3, begin + size / 2));
        // An empty request stands for the whole open text.
        state->requestPostSessionScan(type, TextRange(begin, begin));
    }
    if ((input.selector & 0xC0) != 0) {
        state->handleMeta(ScanningParserState::DEVICE_TYPE_KEY,
                          Variant(std::string((input.selector & 0x80) != 0 ? "default" : "other"), ztText));
    }
    PacketData packet;
    packet.setDataRef(reinterpret_cast<uint8_t const*>(begin), size, false);
    for (auto& scanner : scanners) {
        scanner->parse(packet);
    }
}

} // namespace zt::fuzz
