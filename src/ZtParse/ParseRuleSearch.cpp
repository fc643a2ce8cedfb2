#include "ZtParse/ParseRuleSearch.h"

#include "ZtContent/PacketLexer.h"
#include "ZtContent/ScanResult.h"
#include "ZtContent/ScanToken.h"
#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/PacketData.h"
#include "ZtUtils/Grammar/HostnameGrammar.h"
#include "ZtUtils/Values/Variant.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace zt {

namespace {

using TokenRange = boost::iterator_range<char const*>;
using lumivane::ParseRule;

struct ClassEntry {
    char const* bytes;
    uint8_t value;
};

TokenClassTable makeTable(std::initializer_list<ClassEntry> entries)
{
    TokenClassTable table{};
    for (auto const& entry : entries) {
        for (char const* at = entry.bytes; *at != 0; ++at) {
            table[static_cast<unsigned char>(*at)] = entry.value;
        }
    }
    return table;
}

char const DIGITS[] = "0123456789";
char const HEX[] = "0123456789ABCDEFabcdef";
char const LETTERS_DIGITS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

TokenClassTable const intSkipTable = makeTable({{DIGITS, 1}, {"-", 1}});
TokenClassTable const uintSkipTable = makeTable({{DIGITS, 1}});
TokenClassTable const floatSkipTable = makeTable({{DIGITS, 1}, {"-", 1}, {".", 2}});
TokenClassTable const ipv4SkipTable = makeTable({{DIGITS, 1}, {".", 2}});
TokenClassTable const ipv6SkipTable = makeTable({{HEX, 1}, {".:", 1}});
TokenClassTable const macSkipTable = makeTable({{HEX, 1}, {"-.:", 2}});
TokenClassTable const emailSkipTable = makeTable({{LETTERS_DIGITS, 1}, {"-@_", 1}, {".", 2}});
TokenClassTable const uriSkipTable = makeTable({{LETTERS_DIGITS, 1}, {"%-/:=?@_", 1}, {".", 2}});
TokenClassTable const hostnameSkipTable = makeTable({{LETTERS_DIGITS, 1}, {"-", 1}, {".", 2}});

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiLetterOrDigit(char c)
{
    return isAsciiLetter(c) || (c >= '0' && c <= '9');
}

// A local part of one or more of letters, digits and "._%+-", an '@', then a host name that may be
// followed by anything the token holds.
bool startsWithEmail(TokenRange const& token)
{
    char const* at = token.begin();
    while (at != token.end() && (isAsciiLetterOrDigit(*at) || std::strchr("._%+-", *at) != nullptr)) {
        ++at;
    }
    if (at == token.begin() || at == token.end() || *at != '@') {
        return false;
    }
    char const* const host = ++at;
    while (at != token.end() && (isAsciiLetterOrDigit(*at) || *at == '-' || *at == '.')) {
        ++at;
    }
    while (at != host && (at[-1] == '.' || at[-1] == '-')) {
        --at;
    }
    return at != host && isRFC1123Hostname(host, at);
}

// A scheme (a letter, then letters, digits, '+', '-', '.') and ':' followed by at least one byte.
bool startsWithUri(TokenRange const& token)
{
    char const* at = token.begin();
    if (at == token.end() || !isAsciiLetter(*at)) {
        return false;
    }
    while (at != token.end() && (isAsciiLetterOrDigit(*at) || *at == '+' || *at == '-' || *at == '.')) {
        ++at;
    }
    return at != token.end() && *at == ':' && at + 1 != token.end();
}

// Whether the found literal is only the inner part of a longer literal of the same rule there.
bool isSubstringTokenMatch(ParseRule const& rule, ScanToken const& token, PacketData const& packet)
{
    std::string const literal(token.getText());
    auto const [first, last] = rule.containedLiterals.equal_range(literal);
    if (first == last) {
        return false;
    }
    auto const* payload = reinterpret_cast<char const*>(packet.getPayload());
    std::size_t const payloadSize = packet.getPayloadSize();
    std::size_t const end = std::size_t(token.getResult()->getPacketPos()) + 1;
    for (auto entry = first; entry != last; ++entry) {
        auto const [index, offset] = entry->second;
        ZtAssert(index < rule.literals.size());
        std::string const& longer = rule.literals[index];
        ZtAssert(longer.size() >= literal.size() + offset);
        if (end < literal.size() + offset) {
            continue;
        }
        std::size_t const start = end - literal.size() - offset;
        if (payloadSize >= start + longer.size() && std::memcmp(payload + start, longer.data(), longer.size()) == 0) {
            return true;
        }
    }
    return false;
}

struct Candidate {
    ParseRule const* rule;
    uint16_t literalEnd;
    uint8_t literalLength;
};

uint32_t precedence(ParseRule const& rule)
{
    return rule.order == 0 ? std::numeric_limits<uint32_t>::max() : rule.order;
}

} // namespace

std::string formatNameForLog(uint16_t format)
{
    try {
        return Variant::getFormatText(format);
    } catch (std::exception const&) {
        return std::to_string(format);
    }
}

TokenRange doSkipTableSearch(char const* begin, char const* end, TokenClassTable const* table)
{
    char const* at = begin;
    char separator = 0;
    for (; at != end; ++at) {
        uint8_t const kind = (*table)[static_cast<unsigned char>(*at)];
        if (kind == 0) {
            break;
        }
        if (kind == 2) {
            if (separator == 0) {
                separator = *at;
            } else if (*at != separator) {
                break;
            }
        } else {
            ZtAssert(kind == 1);
        }
    }
    if (at != begin && (*table)[static_cast<unsigned char>(at[-1])] == 2) {
        --at;
    }
    return {begin, at};
}

PatternVisitor::PatternVisitor(char const* begin_, char const* end_, ParseRuleMatchInfo& matchInfo_,
                               ParseRuleMatchHandler onMatch_)
    : begin(begin_), end(end_), matchInfo(matchInfo_), onMatch(std::move(onMatch_))
{
}

bool PatternVisitor::operator()(boost::regex const& expression) const
{
    if (expression.empty()) {
        return false;
    }
    boost::match_results<char const*> match;
    try {
        if (!boost::regex_search(begin, end, match, expression, boost::match_continuous)) {
            return false;
        }
    } catch (std::runtime_error const&) {
        // An expression too complex for this text is no match; the event's other rules still run.
        return false;
    }
    for (std::size_t n = 0; n < match.size(); ++n) {
        matchInfo.captures.emplace_back(match[n].first, match[n].second, static_cast<uint32_t>(n));
    }
    if (onMatch) {
        onMatch(matchInfo);
    }
    return true;
}

bool PatternVisitor::capture(TokenRange const& token) const
{
    matchInfo.captures.emplace_back(token.begin(), token.end(), 0);
    if (onMatch) {
        onMatch(matchInfo);
    }
    return true;
}

bool PatternVisitor::operator()(ZtVariantFormat format) const
{
    TokenClassTable const* table = nullptr;
    switch (format) {
    case ztInt8:
    case ztInt16:
    case ztInt32:
    case ztInt64:
    case ztTimeT:
        table = &intSkipTable;
        break;
    case ztUInt8:
    case ztUInt16:
    case ztUInt32:
    case ztUInt64:
    case ztUInt128:
        table = &uintSkipTable;
        break;
    case ztFloat32:
    case ztFloat64:
        table = &floatSkipTable;
        break;
    case ztIPv4:
        table = &ipv4SkipTable;
        break;
    case ztIPv6:
        table = &ipv6SkipTable;
        break;
    case ztMAC:
        table = &macSkipTable;
        break;
    default:
        Log::log(LogLevel::Warning, "Parse",
                 fi18n("Invalid format type %1% in parse rules format attribute", formatNameForLog(format)));
        return false;
    }
    TokenRange const token = doSkipTableSearch(begin, end, table);
    if (token.empty() || token.size() > std::numeric_limits<uint16_t>::max()) {
        return false;
    }
    auto const length = static_cast<uint16_t>(token.size());
    bool valid = false;
    if (format == ztIPv4) {
        uint32 address = 0;
        valid = Variant::parseIPv4Text(token.begin(), length, address);
    } else {
        Variant value;
        valid = value.setValueNoThrow(token.begin(), length, format);
    }
    return valid && capture(token);
}

bool PatternVisitor::operator()(ParseRule::ScanType type) const
{
    TokenRange token;
    bool valid = false;
    switch (type) {
    case ParseRule::ScanType::EMAIL:
        token = doSkipTableSearch(begin, end, &emailSkipTable);
        valid = !token.empty() && startsWithEmail(token);
        break;
    case ParseRule::ScanType::URI:
        token = doSkipTableSearch(begin, end, &uriSkipTable);
        valid = !token.empty() && startsWithUri(token);
        break;
    case ParseRule::ScanType::HOSTNAME:
        token = doSkipTableSearch(begin, end, &hostnameSkipTable);
        valid = !token.empty() && isRFC1123Hostname(token.begin(), token.end());
        break;
    case ParseRule::ScanType::NONE:
        ZtAssert(!matchInfo.parseRule->isPartial);
        return !matchInfo.parseRule->meta.empty();
    default:
        Log::log(LogLevel::Warning, "Parse", fi18n("Invalid scan type in parse rules format attribute"));
        return false;
    }
    return valid && capture(token);
}

std::vector<ParseRule::MetaHandle const*> SearchParseRules(uint32_t groupId, lumivane::ParseRules const& rules,
                                                    PacketLexer& lexer, PacketData const& packet,
                                                    ParseRuleMatchHandler const& onMatch)
{
    lexer.findReset();
    lexer.setPacket(&packet);
    std::vector<Candidate> candidates;
    while (ScanToken const* token = lexer.findNext()) {
        if (token->getGroupId() != groupId) {
            continue;
        }
        ZtAssert(token->getTokenId() < rules.size());
        ParseRule const& rule = rules[token->getTokenId()];
        ZtAssert(token->getResult() != nullptr);
        if (isSubstringTokenMatch(rule, *token, packet)) {
            continue;
        }
        candidates.push_back({&rule, static_cast<uint16_t>(token->getResult()->getPacketPos()), token->getLength()});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](Candidate const& a, Candidate const& b) {
        return precedence(*a.rule) < precedence(*b.rule);
    });

    std::vector<ParseRule::MetaHandle const*> result;
    auto const* payloadBegin = reinterpret_cast<char const*>(packet.getPayload());
    auto const* payloadEnd = payloadBegin + packet.getPayloadSize();
    for (auto const& candidate : candidates) {
        ParseRule const& rule = *candidate.rule;
        char const* after = payloadBegin + candidate.literalEnd + 1;
        char const* literal = after - candidate.literalLength;
        char const* searchBegin =
            rule.searchBefore == 0
                ? after
                : literal - std::min<uint64_t>(static_cast<uint64_t>(literal - payloadBegin), rule.searchBefore);
        char const* searchEnd =
            rule.searchAfter == 0
                ? literal
                : after + std::min<uint64_t>(static_cast<uint64_t>(payloadEnd - after), rule.searchAfter);
        ZtAssert(searchBegin >= payloadBegin);
        ZtAssert(searchEnd <= payloadEnd);
        // Both extents 0 give a window that ends before it begins: nothing to find there. Device
        // content and test parses reach this, so it is no match rather than an assertion.
        if (searchEnd < searchBegin) {
            continue;
        }
        ParseRuleMatchInfo info;
        info.parseRule = &rule;
        info.literalEnd = candidate.literalEnd;
        info.literalLength = candidate.literalLength;
        if (std::visit(PatternVisitor(searchBegin, searchEnd, info, onMatch), rule.pattern)) {
            for (auto const& handle : rule.meta) {
                result.push_back(&handle);
            }
            if (rule.stopOnMatch) {
                break;
            }
        }
    }
    return result;
}

} // namespace zt
