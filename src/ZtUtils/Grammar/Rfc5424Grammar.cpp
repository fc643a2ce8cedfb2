#include "ZtUtils/Grammar/Rfc5424GrammarImpl.h"

#include "ZtUtils/Grammar/BufferAddressGrammar.h"
#include "ZtUtils/Grammar/SyslogGrammarImpl.h"

#include <boost/fusion/include/adapt_struct.hpp>

#include <cstring>
#include <ctime>

BOOST_FUSION_ADAPT_STRUCT(zt::rfc5424::Header::Type, prival, version, timestamp, host, appName, procId, msgId)
BOOST_FUSION_ADAPT_STRUCT(zt::rfc5424::Message::Type, header, structuredData, payload)

namespace zt {

namespace rfc5424 {

template class Zt5424LiteParse<char const*>;
template class Zt5424LiteParse<BufferIterator>;

struct MessageParse::Rules : detail::CommonRules<char const*> {
    Rules()
    {
        namespace qi = boost::spirit::qi;
        namespace ph = boost::phoenix;
        using qi::_1;
        using qi::_val;
        using qi::lit;
        hostRule = IPv4Parse<char const*>::instance()[_val = _1] | IPv6Parse<char const*>::instance()[_val = _1] |
                   qi::raw[qi::repeat(1, 255)[printable]][_val = _1];
        app = qi::raw[qi::repeat(1, 48)[printable]];
        proc = qi::raw[qi::repeat(1, 128)[printable]];
        msgId = qi::raw[qi::repeat(1, 32)[printable]];
        header = lit('<') >> qi::uint_parser<uint16_t, 10, 1, 3>() >> lit('>') >> qi::uint_parser<uint16_t, 10, 1, 3>() >>
                 ' ' >> (lit('-') | timestamp) >> ' ' >> (lit('-') | hostRule) >> ' ' >> (lit('-') | app) >> ' ' >>
                 (lit('-') | proc) >> ' ' >> (lit('-') | msgId);
        header.name("Header");
        value1 = lit('"') >> qi::raw[*(qi::char_ - qi::char_("\"\\]"))] >> lit('"');
        value2 = lit('"') >>
                 qi::raw[+((qi::char_ - qi::char_("\"\\]")) | (lit('\\') >> qi::char_("\"\\]")) | lit('\\'))] >>
                 lit('"');
        param = sdName[ph::bind(&SDParam::name, _val) = _1] >> lit('=') >>
                (value1[(ph::bind(&SDParam::value, _val) = _1, ph::bind(&SDParam::escaped, _val) = false)] |
                 value2[(ph::bind(&SDParam::value, _val) = _1, ph::bind(&SDParam::escaped, _val) = true)]);
        element = lit('[') >>
                  (ztMib[(ph::bind(&SDElement::id, _val) = _1, ph::bind(&SDElement::product, _val) = true)] |
                   sdName[(ph::bind(&SDElement::id, _val) = _1, ph::bind(&SDElement::product, _val) = false)]) >>
                  *(lit(' ') >> param[ph::push_back(ph::bind(&SDElement::params, _val), _1)]) >> lit(']');
        structuredData = lit('-') | +element[ph::push_back(_val, _1)];
        start = header >> ' ' >> structuredData >> -msg;
        start.name("Message");
    }
    InternetTimestampGrammar<char const*> timestamp;
    qi::rule<char const*, Host()> hostRule;
    qi::rule<char const*, Range()> app, proc, msgId, value1, value2;
    qi::rule<char const*, Header::Type()> header;
    qi::rule<char const*, SDParam()> param;
    qi::rule<char const*, SDElement()> element;
    qi::rule<char const*, std::vector<SDElement>()> structuredData;
    qi::rule<char const*, Message::Type()> start;
};

MessageParse::MessageParse() : MessageParse::base_type(_start), _rules(std::make_unique<Rules>())
{
    _start = _rules->start;
}

MessageParse::~MessageParse() = default;

} // namespace rfc5424

// The light grammar's parse, for the raw log classification that includes only the grammars'
// declarations.
template bool parseWith(char const*&, char const*, rfc5424::Zt5424LiteParse<char const*> const&,
                        rfc5424::LiteType<char const*>&);
template bool parseWith(BufferIterator&, BufferIterator, rfc5424::Zt5424LiteParse<BufferIterator> const&,
                        rfc5424::LiteType<BufferIterator>&);

bool RangeEquals(char const* begin, char const* end, char const* literal)
{
    std::size_t const n = std::strlen(literal);
    return std::size_t(end - begin) == n && std::memcmp(begin, literal, n) == 0;
}

rfc5424::MessageParse const& sharedMessageParse()
{
    static rfc5424::MessageParse const parser;
    return parser;
}

bool Zt5424ParseHelper::parse(Range line, rfc5424::MessageParse const& grammar)
{
    char const* it = line.begin();
    if (!boost::spirit::qi::parse(it, line.end(), grammar, message) || it != line.end())
        return false;
    parseForwarderData(line);
    return hasContext();
}

void Zt5424ParseHelper::parseForwarderData(Range line)
{
    prival = message.header.prival;
    if (message.payload) {
        bom = message.payload->first;
        msg = message.payload->second;
        headerLength = static_cast<uint16_t>(std::min<std::size_t>(msg.begin() - line.begin(), 0xFFFF));
    } else {
        headerLength = static_cast<uint16_t>(std::min<std::size_t>(line.size(), 0xFFFF));
    }
    for (rfc5424::SDElement const& e : message.structuredData) {
        if (!e.product)
            continue;
        productDataSeen = 1;
        if (!_context && RangeEquals(e.id.begin(), e.id.end(), "lc"))
            _context = &e.params;
        else if (!_meta && RangeEquals(e.id.begin(), e.id.end(), "meta"))
            _meta = &e.params;
    }
    if (!_context)
        return;
    boost::optional<Source> source;
    bool cidSet = false;
    for (rfc5424::SDParam const& p : *_context) {
        if (p.name.size() < 4 || std::memcmp(p.name.begin(), "lc.", 3) != 0)
            continue;
        char const* name = p.name.begin() + 3;
        char const* nameEnd = p.name.end();
        if (RangeEquals(name, nameEnd, "ctime")) {
            uint64_t ms = 0;
            char const* v = p.value.begin();
            if (boost::spirit::qi::parse(v, p.value.end(), boost::spirit::qi::uint_parser<uint64_t>(), ms) &&
                v == p.value.end())
                collectionTime = static_cast<int64_t>(ms / 1000);
        } else if (RangeEquals(name, nameEnd, "uuid")) {
            _uuid = p.value;
        } else if (RangeEquals(name, nameEnd, "cid")) {
            if (!cidSet) {
                _lcCid = p.value;
                cidSet = true;
            }
        } else if (RangeEquals(name, nameEnd, "pn")) {
            device = p.value;
        } else if (RangeEquals(name, nameEnd, "srcid")) {
            char const* v = p.value.begin();
            unsigned v4 = 0;
            Ip6Val128 v6;
            if (boost::spirit::qi::parse(v, p.value.end(), IPv4Parse<char const*>::instance(), v4) &&
                v == p.value.end()) {
                source = Source(v4);
            } else if ((v = p.value.begin(),
                        boost::spirit::qi::parse(v, p.value.end(), IPv6Parse<char const*>::instance(), v6)) &&
                       v == p.value.end()) {
                source = Source(v6);
            } else {
                source = Source(std::string(p.value.begin(), p.value.end()));
            }
        } else if (RangeEquals(name, nameEnd, "msgid")) {
            messageId = p.value;
        }
    }
    if (collectionTime == 0)
        collectionTime = static_cast<int64_t>(std::time(nullptr));
    if (source) {
        host = source;
    } else if (message.header.host) {
        rfc5424::Host const& h = *message.header.host;
        if (unsigned const* v4 = boost::get<unsigned>(&h))
            host = Source(*v4);
        else if (Ip6Val128 const* v6 = boost::get<Ip6Val128>(&h))
            host = Source(*v6);
        else if (Range const* r = boost::get<Range>(&h))
            host = Source(std::string(r->begin(), r->end()));
    }
    if (device.empty() && message.header.appName)
        device = *message.header.appName;
    if (messageId.empty() && message.header.msgId)
        messageId = *message.header.msgId;
}

} // namespace zt
