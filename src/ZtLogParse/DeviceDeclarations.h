#pragma once

// The named tables a device file declares beside its headers and messages: value maps and regex
// maps. A declaration that fails is recorded with its full diagnostic text and leaves no entry
// behind (an earlier declaration of the name stays); the XML errors of the attributes read before
// the declaration is built stop the whole file.

#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/ValueMap.h"

#include "ZtCore/Exception.h"
#include "ZtUtils/Xml/XmlFwd.h"

#include <boost/exception/info.hpp>

#include <string>
#include <vector>

namespace zt::lumivane {

using name_tag = boost::error_info<struct name_tag_, std::string>;
using keyvaluepairs_tag = boost::error_info<struct keyvaluepairs_tag_, std::string>;
using expr_tag = boost::error_info<struct expr_tag_, std::string>;
using content_tag = boost::error_info<struct content_tag_, std::string>;
using id1_tag = boost::error_info<struct id1_tag_, std::string>;
using id2_tag = boost::error_info<struct id2_tag_, std::string>;

// A legacy VALUEMAP (or ValueMap in a legacy file).
void insertValueMap(std::vector<std::string>& failures, ValueMaps& maps, XmlNode const* element);
// A newer-format ValueMap (integer false) or ValueMapInt (integer true).
void insertValueMapNew(std::vector<std::string>& failures, ValueMaps& maps, bool integer, XmlNode const* element);
// A REGX (or RegexMap).
void insertRegex(std::vector<std::string>& failures, Regexes& regexes, XmlNode const* element);

// A newer-format Functor: the last element child that parses into a functor is stored under the
// name (the name attribute is required).
void insertFunctors(FunctorMaps& functors, LuaScriptMap const& luaScripts, XmlNode const* element);

// The full diagnostic text of the exception being handled, with the given tags attached; call only
// inside a catch block. An exception of another family is recorded as one of ours with its text.
std::string diagnosticText(boost::exception const& e);

template <class... Tags>
std::string currentFailureText(Tags const&... tags)
{
    try {
        throw;
    } catch (boost::exception& e) {
        (e << ... << tags);
        return diagnosticText(e);
    } catch (std::exception const& e) {
        Exception wrapped(e.what(), std::string(), 0);
        (wrapped << ... << tags);
        return diagnosticText(wrapped);
    }
}

} // namespace zt::lumivane
