#pragma once

// RFC 5424 syslog grammars: the full grammar (header, structured data, message), a lighter one
// that only recognises lines with the product's structured data and measures their header, and
// the reader of forwarder data. Heavy (Spirit Qi): include only from grammar and intake sources.

#include "ZtUtils/Grammar/InternetTimestampGrammar.h"
#include "ZtUtils/Values/IPGrammarTypes.h"

#include <boost/optional.hpp>
#include <boost/range/iterator_range.hpp>
#include <boost/spirit/include/qi_grammar.hpp>
#include <boost/spirit/include/qi_rule.hpp>
#include <boost/variant.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zt {
namespace rfc5424 {

// The suffix of product SD-IDs: "@" and the platform's private enterprise number.
constexpr char const* ZT_SD_ID_SUFFIX = "@48722";
// Longest name part of a product SD-ID, so the whole never exceeds the 32 characters of an SD-NAME.
constexpr int ZT_SD_NAME_MAX = 32 - 6;

template <class Iterator>
struct LiteType {
    using Range = boost::iterator_range<Iterator>;
    using Element = std::pair<Range, bool>;  // SD-ID, product flag
    using Payload = std::pair<bool, Range>;   // BOM present, MSG

    uint16_t prival = 0;
    std::vector<Element> data;
    boost::optional<Payload> payload;

    uint16_t getPrival() const { return prival; }
    std::vector<Element> const& getData() const { return data; }
    boost::optional<Payload> const& getPayload() const { return payload; }
    // Offset of the MSG text from the line start, or the line length without MSG.
    std::size_t getHeaderLen(Range const& line) const
    {
        return payload ? std::size_t(payload->second.begin() - line.begin()) : std::size_t(line.size());
    }
    bool hasZtData() const { return getZtDataPresent().first; }
    bool hasZtContext() const { return getZtDataPresent().second; }
    std::pair<bool, bool> getZtDataPresent() const
    {
        if (!_cached) {
            for (Element const& e : data) {
                if (!e.second)
                    continue;
                _hasData = true;
                if (!_hasContext && e.first.size() == 2 && *e.first.begin() == 'l' && *(e.first.begin() + 1) == 'c')
                    _hasContext = true;
            }
            _cached = true;
        }
        return {_hasData, _hasContext};
    }

private:
    mutable bool _cached = false;
    mutable bool _hasData = false;
    mutable bool _hasContext = false;
};

template <class Iterator>
struct Zt5424Lite {
    using Type = LiteType<Iterator>;
};

template <class Iterator>
class Zt5424LiteParse : public boost::spirit::qi::grammar<Iterator, LiteType<Iterator>()> {
public:
    Zt5424LiteParse();
    ~Zt5424LiteParse();

    struct Rules;

private:
    std::unique_ptr<Rules> _rules;
    boost::spirit::qi::rule<Iterator, LiteType<Iterator>()> _start;
};

// Full grammar results (over text in memory).
using Range = boost::iterator_range<char const*>;
using Host = boost::variant<unsigned, Ip6Val128, Range>;

struct Header {
    struct Type {
        uint16_t prival = 0;
        uint16_t version = 0;
        boost::optional<InternetTimestamp> timestamp;
        boost::optional<Host> host;
        boost::optional<Range> appName;
        boost::optional<Range> procId;
        boost::optional<Range> msgId;

        uint16_t getPrival() const { return prival; }
        boost::optional<Host> const& getHost() const { return host; }
        boost::optional<Range> const& getAppName() const { return appName; }
        boost::optional<Range> const& getMsgId() const { return msgId; }
    };
};

struct SDParam {
    Range name;
    Range value;  // raw text between the quotes, escapes not decoded
    bool escaped = false;
};

struct SDElement {
    Range id;
    bool product = false;  // the id had the product form; `id` holds the part before "@"
    std::vector<SDParam> params;
};

struct Message {
    using Payload = std::pair<bool, Range>;
    struct Type {
        Header::Type header;
        std::vector<SDElement> structuredData;
        boost::optional<Payload> payload;

        Header::Type const& getHeader() const { return header; }
        std::vector<SDElement> const& getStructuredData() const { return structuredData; }
        boost::optional<Payload> const& getPayload() const { return payload; }
    };
};

class MessageParse : public boost::spirit::qi::grammar<char const*, Message::Type()> {
public:
    MessageParse();
    ~MessageParse();

    struct Rules;

private:
    std::unique_ptr<Rules> _rules;
    boost::spirit::qi::rule<char const*, Message::Type()> _start;
};

} // namespace rfc5424

// True when the range has exactly the literal's bytes.
bool RangeEquals(char const* begin, char const* end, char const* literal);

// Forwarder data of one RFC 5424 line with the product's structured data.
class Zt5424ParseHelper {
public:
    using Range = rfc5424::Range;
    using Source = boost::variant<std::string, unsigned, Ip6Val128>;

    Zt5424ParseHelper() = default;
    virtual ~Zt5424ParseHelper() = default;

    // Runs the full grammar over the whole line; returns hasContext().
    bool parse(Range line, rfc5424::MessageParse const& grammar);
    void parseForwarderData(Range line);

    bool isFromAgent() const { return _lcCid.empty() && !_uuid.empty(); }
    bool omitForwarder() const { return isFromAgent(); }
    bool hasMeta() const { return _meta != nullptr; }
    bool hasContext() const { return _context != nullptr; }
    std::vector<rfc5424::SDParam> const& getMeta() const { return *_meta; }
    std::vector<rfc5424::SDParam> const& getContext() const { return *_context; }

    uint16_t prival = 0;
    uint8_t productDataSeen = 0;
    boost::optional<Source> host;
    int64_t collectionTime = 0;
    Range _lcCid;
    Range device;
    Range _uuid;
    Range messageId;
    uint16_t headerLength = 0;
    bool bom = false;
    Range msg;
    rfc5424::Message::Type message;

private:
    std::vector<rfc5424::SDParam> const* _meta = nullptr;
    std::vector<rfc5424::SDParam> const* _context = nullptr;
};

// The shared full grammar, built on first use.
rfc5424::MessageParse const& sharedMessageParse();

extern template class rfc5424::Zt5424LiteParse<char const*>;

} // namespace zt
