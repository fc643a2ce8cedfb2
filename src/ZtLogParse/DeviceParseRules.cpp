#include "ZtLogParse/DeviceParseRules.h"

#include "ZtLogParse/ParseFile.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ProcessUtils.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/Values/Variant.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/algorithm/string/predicate.hpp>

#include <optional>

namespace zt::lumivane {

namespace {

char const* const PARSE_RULES_MODULE = "LogParse";
constexpr std::uint64_t UNBOUNDED = 65535;

struct ChildNames {
    char const* literal;
    char const* pattern;
    char const* capture;
    char const* meta;
};

ChildNames childNames(std::string const& ruleName)
{
    if (ruleName == "RULE")
        return {"LITERAL", "PATTERN", "CAPTURE", "META"};
    return {"Literal", "Pattern", "Capture", "Meta"};
}

// A content error of one rule: thrown when reading strictly, else logged.
class Reporter {
public:
    explicit Reporter(bool strict) : _strict(strict) {}

    void fail(std::string const& text) const
    {
        if (_strict)
            ThrowException(Exception(text, std::string(), 1), __PRETTY_FUNCTION__, __LINE__);
        Log::log(LogLevel::Warning, PARSE_RULES_MODULE, text);
    }
    // Never thrown, also when reading strictly.
    static void warn(std::string const& text) { Log::log(LogLevel::Warning, PARSE_RULES_MODULE, text); }

private:
    bool _strict;
};

std::string ruleAttribute(XmlNode const* element, char const* name, std::string const& fallback = std::string())
{
    return element->getAttributeValue(name, fallback, false);
}

// A signed word of a range: "+N" or "-N" with N a number of 0..65535.
std::optional<std::uint64_t> signedBound(std::string const& text, char sign)
{
    if (text.size() < 2 || text[0] != sign)
        return std::nullopt;
    std::uint16_t value = 0;
    if (!convertToUInt(text.substr(1), value))
        return std::nullopt;
    return value;
}

// The pattern of a rule, its capture slots and range; false when the rule is skipped.
bool readPattern(XmlNode const* rule, XmlNode const* pattern, ChildNames const& names, std::string const& prefix,
                 Reporter const& report, ParseRule::Pattern& result, std::size_t& slots,
                 std::pair<std::uint64_t, std::uint64_t>& range)
{
    std::string const regex = ruleAttribute(pattern, "regex");
    std::string const format = ruleAttribute(pattern, "format");
    if (!regex.empty()) {
        boost::regex::flag_type flags = boost::regex::perl;
        std::string const ignoreCase = ruleAttribute(rule, "ignorecase");
        if (!ignoreCase.empty() && convertBool(ignoreCase))
            flags |= boost::regex::icase;
        boost::regex compiled;
        try {
            compiled.assign(regex, flags);
        } catch (boost::regex_error const& e) {
            report.fail(fi18n("%1% element in with invalid regex, '%2%'.", prefix, e.what()));
            return false;
        }
        std::string const rangeText = ruleAttribute(pattern, "range");
        if (!rangeText.empty() && !readParseRulesRange(rangeText, range)) {
            report.fail(fi18n("%1% element with invalid range '%2%'.", prefix, rangeText));
            return false;
        }
        slots = compiled.mark_count() + 1;
        result = std::move(compiled);
        return true;
    }
    if (format.empty()) {
        result = ParseRule::ScanType::NONE;
        slots = 0;
        return true;
    }
    static std::pair<char const*, ParseRule::ScanType> const scans[] = {
        {"email", ParseRule::ScanType::EMAIL}, {"uri", ParseRule::ScanType::URI},
        {"hostname", ParseRule::ScanType::HOSTNAME}};
    for (auto const& [name, type] : scans) {
        if (boost::algorithm::iequals(format, name)) {
            result = type;
            slots = 1;
            return true;
        }
    }
    ZtVariantFormat const value = Variant::parseFormatText(format);
    if (value == ztUndefined) {
        report.fail(fi18n("%1% with a %2% with an %3% type: %4%", prefix, names.pattern, "unknown", format));
        return false;
    }
    if (!ParseRule::isZtFormatSupported(value)) {
        report.fail(fi18n("%1% with a %2% with an %3% type: %4%", prefix, names.pattern, "unsupported",
                          Variant::getFormatText(value)));
        return false;
    }
    result = value;
    slots = 1;
    return true;
}

void loadRule(ParseRules& rules, XmlNode const* element, ParseFile const& file, Reporter const& report)
{
    std::string const elementName = element->getNodeName();
    ChildNames const names = childNames(elementName);
    // Messages start "File <device> has <element>".
    std::string const prefix = fi18n("File %1% has %2%", file.type(), elementName);

    std::string const id = element->hasAttribute("id") ? ruleAttribute(element, "id") : ruleAttribute(element, "name");
    if (id.empty()) {
        report.fail(fi18n("%1% element with an invalid id.", prefix));
        return;
    }
    if (!convertBool(ruleAttribute(element, "enabled", "true"))) {
        ParseRule disabled(id, 0, false, {}, ParseRule::ScanType::NONE, {}, {});
        disabled.isEnabled = false;
        rules.push_back(std::move(disabled));
        return;
    }
    bool const partial = convertBool(ruleAttribute(element, "partial", "false"));
    bool const stop = convertBool(ruleAttribute(element, "stop", "false"));
    std::uint16_t order = 0;
    std::string const orderText = ruleAttribute(element, "order", "0");
    if (!convertToUInt(orderText, order)) {
        Reporter::warn(fi18n("%1% element with invalid 'order' attribute '%2%', using default precedence.", prefix,
                             orderText));
        order = 0;
    }

    XmlNodeList const literalElements = element->getElementsByTagName(names.literal, XmlNode::MAX_DEPTH);
    std::vector<std::string> literals;
    literals.reserve(literalElements.size());
    for (XmlNode const* literal : literalElements) {
        std::string value = ruleAttribute(literal, "value");
        if (value.empty()) {
            report.fail(fi18n("%1% element with %2% element that has no value.", prefix, names.literal));
            continue;
        }
        literals.push_back(std::move(value));
    }
    if (!partial && literals.empty()) {
        report.fail(fi18n("%1% element with no defined literals.", prefix));
        return;
    }

    ParseRule::Pattern pattern = ParseRule::ScanType::NONE;
    std::vector<ParseRule::MetaHandle> captures;
    std::pair<std::uint64_t, std::uint64_t> range{0, UNBOUNDED};
    bool anyCapture = false;
    if (XmlNode const* const patternElement = element->getElementByTagName(names.pattern, XmlNode::MAX_DEPTH)) {
        if (partial) {
            report.fail(fi18n("%1% element with 'partial' attribute true and %2% element.", prefix, names.pattern));
            return;
        }
        std::size_t slots = 0;
        if (!readPattern(element, patternElement, names, prefix, report, pattern, slots, range))
            return;
        captures.resize(slots);
        for (XmlNode const* capture : element->getElementsByTagName(names.capture, XmlNode::MAX_DEPTH)) {
            std::string const key = ruleAttribute(capture, "key");
            if (key.empty()) {
                report.fail(fi18n("%1% element with invalid %2% key attribute.", prefix, names.capture));
                continue;
            }
            std::string const indexText = ruleAttribute(capture, "index");
            std::uint16_t index = 0;
            if (!convertToUInt(indexText, index)) {
                report.fail(fi18n("%1% with bad %2% index: '%3%'", prefix, names.capture, indexText));
                continue;
            }
            if (index >= captures.size()) {
                Reporter::warn(fi18n("%1% with %2% index out of range. Capture ignored.", prefix, names.capture));
                continue;
            }
            captures[index] = {key, Variant::parseFormatText(ruleAttribute(capture, "format", "Text")), std::string(), 0};
            anyCapture = true;
        }
    }

    std::vector<ParseRule::MetaHandle> metas;
    for (XmlNode const* meta : element->getElementsByTagName(names.meta, XmlNode::MAX_DEPTH)) {
        std::string key = ruleAttribute(meta, "key");
        std::string value = ruleAttribute(meta, "value");
        ZtVariantFormat const format = Variant::parseFormatText(ruleAttribute(meta, "format", "Text"));
        if (!key.empty() && !value.empty() && format != ztUndefined)
            metas.push_back({std::move(key), format, std::move(value), 0});
    }

    if (partial) {
        rules.emplace_back(id, order, stop, std::move(literals), std::move(metas));
        return;
    }
    if (!anyCapture && metas.empty()) {
        report.fail(fi18n("%1% with a %2% and no %3% or %4% elements.", prefix, names.pattern, names.capture,
                          names.meta));
        return;
    }
    rules.emplace_back(id, order, stop, std::move(literals), std::move(pattern), std::move(captures),
                       std::move(metas), range);
}

} // namespace

void loadParseRules(ParseRules& rules, XmlNodeList const& elements, ParseFile const& file, bool strict)
{
    Reporter const report(strict);
    rules.reserve(rules.size() + elements.size());
    for (XmlNode const* element : elements)
        loadRule(rules, element, file, report);
}

bool readParseRulesRange(std::string const& text, std::pair<std::uint64_t, std::uint64_t>& range)
{
    std::vector<std::string> items;
    std::string item;
    for (char const c : text) {
        if (c != ',') {
            item += c;
        } else if (!item.empty()) {
            items.push_back(std::move(item));
            item.clear();
        }
    }
    if (!item.empty())
        items.push_back(std::move(item));

    auto const word = [](std::string const& a, char const* b) { return boost::algorithm::iequals(a, b); };
    if (items.size() == 1) {
        std::string const& only = items[0];
        if (auto const after = signedBound(only, '+')) {
            range = {0, *after};
        } else if (auto const before = signedBound(only, '-')) {
            range = {*before, 0};
        } else if (word(only, "after")) {
            range = {0, UNBOUNDED};
        } else if (word(only, "before")) {
            range = {UNBOUNDED, 0};
        } else if (word(only, "all")) {
            range = {UNBOUNDED, UNBOUNDED};
        } else {
            return false;
        }
        return true;
    }
    if (items.size() != 2)
        return false;
    std::optional<std::uint64_t> before = word(items[0], "before") ? UNBOUNDED : signedBound(items[0], '-');
    std::optional<std::uint64_t> after = word(items[1], "after") ? UNBOUNDED : signedBound(items[1], '+');
    if (!before || !after)
        return false;
    range = {*before, *after};
    return true;
}

} // namespace zt::lumivane
