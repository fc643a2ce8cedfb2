#pragma once

// Rule definitions of the IPv6 address and block grammars. Heavy: include only from the one source that
// instantiates the grammars for an iterator type.

#include "ZtUtils/Grammar/IPGrammarsImpl.h"
#include "ZtUtils/Grammar/IPv6Grammars.h"

#include <boost/fusion/include/std_pair.hpp>
#include <boost/phoenix/bind/bind_member_variable.hpp>
#include <boost/phoenix/function.hpp>
#include <boost/phoenix/object/construct.hpp>

namespace zt {
namespace detail {

// The semantic actions that place parsed groups into the eight slots of an address. The slot index (counter)
// is a local of the form being tried, so parses never share it; an index outside the slots writes nothing.

struct Assign16Inc {
    template <typename Groups, typename Counter>
    void operator()(unsigned short group, Groups& groups, Counter& counter) const
    {
        if (counter < groups.size()) {
            groups[counter] = group;
        }
        ++counter;
    }
};

struct Assign16 {
    template <typename Groups, typename Counter>
    void operator()(unsigned short group, Groups& groups, Counter const& counter) const
    {
        if (counter < groups.size()) {
            groups[counter] = group;
        }
    }
};

struct AssignLS32 {
    template <typename Groups>
    void operator()(std::pair<unsigned short, unsigned short> const& pair, Groups& groups) const
    {
        groups[6] = pair.first;
        groups[7] = pair.second;
    }
};

// Every form starts from eight zero slots and slot 0, whatever an earlier form left behind.
struct ResetGroups {
    template <typename Groups, typename Counter>
    void operator()(Groups& groups, Counter& counter) const
    {
        groups.fill(0);
        counter = 0;
    }
};

inline boost::phoenix::function<Assign16Inc> const assignAndIncrement;
inline boost::phoenix::function<Assign16> const assignHextet;
inline boost::phoenix::function<AssignLS32> const assignLastTwoHextets;
inline boost::phoenix::function<ResetGroups> const resetGroups;
inline boost::phoenix::function<UInt32SplitImpl> const UInt32Split;

} // namespace detail

template <typename Iterator>
IPv6Parse<Iterator> const& IPv6Parse<Iterator>::instance()
{
    static IPv6Parse const grammar;
    return grammar;
}

template <typename Iterator>
IPv6Parse<Iterator>::IPv6Parse() : IPv6Parse::base_type(_address)
{
    namespace qi = boost::spirit::qi;
    namespace phx = boost::phoenix;
    using detail::assignAndIncrement;
    using detail::assignHextet;
    using detail::assignLastTwoHextets;
    using detail::resetGroups;
    using qi::_1;
    using qi::_a;
    using qi::_val;
    using qi::eps;
    using qi::lit;
    using qi::repeat;

    auto const& ipv4 = IPv4Parse<Iterator>::instance();
    qi::uint_parser<unsigned short, 16, 1, 4> const h16;

    // The expressions below are spelled out in each rule: parser expressions hold references to their parts
    // and must not outlive the statement that builds them.
#define ZT_IPV6_START eps[resetGroups(_val, _a)]
#define ZT_IPV6_GROUP_INC h16[assignAndIncrement(_1, _val, _a)]
#define ZT_IPV6_GROUP h16[assignHextet(_1, _val, _a)]
#define ZT_IPV6_LS32 _ls32[assignLastTwoHextets(_1, _val)]
    // Groups before "::": a repetition that runs into the "::" gives its group back (and its slot), and the
    // group is then read once more as the last one of the head.
#define ZT_IPV6_HEAD(k)                                                                                                \
    -(repeat(0, k)[ZT_IPV6_GROUP_INC >> ':' >> (!lit(':') | (eps[--_a] >> eps(false)))] >> ZT_IPV6_GROUP)

    _ls32 = (h16[phx::bind(&LastTwoHextets::first, _val) = _1] >> ':'
             >> h16[phx::bind(&LastTwoHextets::second, _val) = _1])
            | ipv4[_val = detail::UInt32Split(_1)];

    _forms[0] = ZT_IPV6_START >> repeat(6)[ZT_IPV6_GROUP_INC >> ':'] >> ZT_IPV6_LS32;
    _forms[1] = ZT_IPV6_START >> lit("::")[_a = 1u] >> repeat(5)[ZT_IPV6_GROUP_INC >> ':'] >> ZT_IPV6_LS32;
    _forms[2] = ZT_IPV6_START >> -ZT_IPV6_GROUP >> lit("::")[_a = 2u] >> repeat(4)[ZT_IPV6_GROUP_INC >> ':']
                >> ZT_IPV6_LS32;
    _forms[3] = ZT_IPV6_START >> ZT_IPV6_HEAD(1) >> lit("::")[_a = 3u] >> repeat(3)[ZT_IPV6_GROUP_INC >> ':']
                >> ZT_IPV6_LS32;
    _forms[4] = ZT_IPV6_START >> ZT_IPV6_HEAD(2) >> lit("::")[_a = 4u] >> repeat(2)[ZT_IPV6_GROUP_INC >> ':']
                >> ZT_IPV6_LS32;
    _forms[5] = ZT_IPV6_START >> ZT_IPV6_HEAD(3) >> lit("::")[_a = 5u] >> ZT_IPV6_GROUP >> ':' >> ZT_IPV6_LS32;
    _forms[6] = ZT_IPV6_START >> ZT_IPV6_HEAD(4) >> lit("::") >> ZT_IPV6_LS32;
    _forms[7] = ZT_IPV6_START >> ZT_IPV6_HEAD(5) >> lit("::")[_a = 7u] >> ZT_IPV6_GROUP;
    _forms[8] = ZT_IPV6_START >> ZT_IPV6_HEAD(6) >> lit("::");

#undef ZT_IPV6_HEAD
#undef ZT_IPV6_LS32
#undef ZT_IPV6_GROUP
#undef ZT_IPV6_GROUP_INC
#undef ZT_IPV6_START

    _groups %= _forms[0] | _forms[1] | _forms[2] | _forms[3] | _forms[4] | _forms[5] | _forms[6] | _forms[7]
               | _forms[8];
    _address = _groups[_val = phx::construct<Ip6Val128>(_1)];
}

template <typename Iterator>
IPv6CidrParse<Iterator> const& IPv6CidrParse<Iterator>::instance()
{
    static IPv6CidrParse const grammar;
    return grammar;
}

template <typename Iterator>
IPv6CidrParse<Iterator>::IPv6CidrParse() : IPv6CidrParse::base_type(_block)
{
    namespace qi = boost::spirit::qi;
    namespace phx = boost::phoenix;
    using qi::_1;
    using qi::_pass;
    using qi::_val;

    _prefix = qi::uint_parser<unsigned char, 10, 1, 3>()[(_pass = _1 <= 128u, _val = _1)];
    _block = IPv6Parse<Iterator>::instance()[phx::bind(&IPv6Cidr::address, _val) = phx::static_cast_<uint128>(_1)]
             >> '/' >> _prefix[phx::bind(&IPv6Cidr::prefix, _val) = _1];
}

} // namespace zt
