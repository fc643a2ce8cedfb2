#pragma once

// Rule definitions of the RFC 5424 grammars; included by the sources that instantiate them.

#include "ZtUtils/Grammar/IPGrammarsImpl.h"
#include "ZtUtils/Grammar/IPv6GrammarsImpl.h"
#include "ZtUtils/Grammar/Rfc5424Grammar.h"

#include <boost/fusion/include/adapt_struct.hpp>
#include <boost/fusion/include/std_pair.hpp>
#include <boost/phoenix/bind/bind_member_variable.hpp>
#include <boost/phoenix/operator.hpp>
#include <boost/phoenix/stl/container.hpp>
#include <boost/spirit/include/qi.hpp>

BOOST_FUSION_ADAPT_TPL_STRUCT((Iterator), (zt::rfc5424::LiteType)(Iterator),
                              (uint16_t, prival)
                              (typename std::vector<typename zt::rfc5424::LiteType<Iterator>::Element>, data)
                              (typename boost::optional<typename zt::rfc5424::LiteType<Iterator>::Payload>, payload))

namespace zt::rfc5424 {

namespace qi = boost::spirit::qi;

namespace detail {

template <class Iterator>
struct CommonRules {
    using R = boost::iterator_range<Iterator>;
    CommonRules()
    {
        using qi::lit;
        printable = qi::char_(33, 126);
        sdName = qi::raw[qi::repeat(1, 32)[qi::char_(33, 126) - qi::char_("=]\"")]];
        ztMib = qi::raw[qi::repeat(0, ZT_SD_NAME_MAX)[qi::char_(33, 126) - '@']] >> lit(ZT_SD_ID_SUFFIX);
        msg = lit(' ') >> ((lit("\xEF\xBB\xBF") >> qi::attr(true)) | qi::attr(false)) >> qi::raw[*qi::char_];
        ztMib.name("ZtMIBParse");
    }
    qi::rule<Iterator, char()> printable;
    qi::rule<Iterator, R()> sdName;
    qi::rule<Iterator, R()> ztMib;
    qi::rule<Iterator, std::pair<bool, R>()> msg;
};

} // namespace detail

template <class Iterator>
struct Zt5424LiteParse<Iterator>::Rules : detail::CommonRules<Iterator> {
    using Base = detail::CommonRules<Iterator>;
    using Element = typename LiteType<Iterator>::Element;
    Rules()
    {
        namespace qi = boost::spirit::qi;
        namespace ph = boost::phoenix;
        using qi::_1;
        using qi::_val;
        using qi::lit;
        d2 = qi::repeat(2)[qi::digit];
        timestamp = lit('-') | (qi::repeat(4)[qi::digit] >> '-' >> d2 >> '-' >> d2 >> 'T' >> d2 >> ':' >> d2 >> ':' >>
                                d2 >> -('.' >> qi::repeat(1, 6)[qi::digit]) >>
                                (lit('Z') | (qi::char_("+-") >> d2 >> ':' >> d2)));
        host = lit('-') | qi::repeat(1, 255)[this->printable];
        app = lit('-') | qi::repeat(1, 48)[this->printable];
        proc = lit('-') | qi::repeat(1, 128)[this->printable];
        msgId = lit('-') | qi::repeat(1, 32)[this->printable];
        element = lit('[') >>
                  (this->ztMib[(ph::bind(&Element::first, _val) = _1, ph::bind(&Element::second, _val) = true)] |
                   this->sdName[(ph::bind(&Element::first, _val) = _1, ph::bind(&Element::second, _val) = false)]) >>
                  -(lit(' ') >> +(lit("\\]") | (qi::char_ - ']'))) >> lit(']');
        start = lit('<') >> qi::uint_parser<uint16_t, 10, 1, 3>() >> lit(">1 ") >> timestamp >> ' ' >> host >> ' ' >>
                app >> ' ' >> proc >> ' ' >> msgId >> ' ' >> +element >> -this->msg;
        start.name("Zt5424LiteParse");
    }
    qi::rule<Iterator> d2, timestamp, host, app, proc, msgId;
    qi::rule<Iterator, Element()> element;
    qi::rule<Iterator, LiteType<Iterator>()> start;
};

template <class Iterator>
Zt5424LiteParse<Iterator>::Zt5424LiteParse() : Zt5424LiteParse::base_type(_start), _rules(std::make_unique<Rules>())
{
    _start = _rules->start;
}

template <class Iterator>
Zt5424LiteParse<Iterator>::~Zt5424LiteParse() = default;

} // namespace zt::rfc5424
