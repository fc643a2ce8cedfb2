#include "ZtData/Language/IntellisenseToken.h"

#include "ZtData/Language/LanguageToken.h"
#include "ZtData/Rules/Rule.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <algorithm>

namespace zt {

namespace {

// Splits at '.', runs of dots counting as one separator; an empty text gives one empty part.
std::vector<std::string> splitDots(std::string const& text)
{
    std::vector<std::string> parts;
    std::string cur;
    bool lastDot = false;
    for (char c : text) {
        if (c == '.') {
            if (!lastDot)
                parts.push_back(cur);
            cur.clear();
            lastDot = true;
        } else {
            cur += c;
            lastDot = false;
        }
    }
    parts.push_back(cur);
    return parts;
}

} // namespace

std::string const CRIntellisenseTokenMgr::INTELLI_KEY = "INTELLI_KEY";

void IntellisenseTokenMgr::initTokens(LanguageToken const& token)
{
    IntellisenseToken* node = &root;
    for (std::string const& part : splitDots(token.name()))
        node = addChildToken(node, part, token.format());
    for (char const* op : {Rule::COMPARE_EQUAL, Rule::COMPARE_NOTEQUAL, Rule::COMPARE_EXISTS, Rule::COMPARE_NOT_EXISTS})
        node->addChild(op, ztUndefined);
    if (token.format() == ztText || token.format() == ztBinary)
        for (char const* op : {Rule::COMPARE_CONTAINS, Rule::COMPARE_REGEX, Rule::COMPARE_BEGINS, Rule::COMPARE_ENDS,
                               Rule::COMPARE_LENGTH})
            node->addChild(op, ztUndefined);
}

IntellisenseToken* IntellisenseTokenMgr::addChildToken(IntellisenseToken* parent, std::string const& name,
                                                       ZtVariantFormat format)
{
    if (!parent)
        return nullptr;
    auto it = std::find(parent->children.begin(), parent->children.end(), name);
    if (it != parent->children.end())
        return &*it;
    return &parent->addChild(name, format);
}

IntellisenseToken const* IntellisenseTokenMgr::getChildToken(IntellisenseToken const* parent,
                                                             std::string const& name) const
{
    if (!parent)
        return nullptr;
    auto it = std::find(parent->children.begin(), parent->children.end(), name);
    return it == parent->children.end() ? nullptr : &*it;
}

void IntellisenseTokenMgr::getTokens(std::string const& text, std::vector<ZtVariantFormat> const& formats,
                                     std::string& completion, std::vector<std::string>& candidates) const
{
    IntellisenseToken const* node = &root;
    std::string needle;
    for (std::string const& part : splitDots(text)) {
        needle = boost::algorithm::to_lower_copy(part);
        IntellisenseToken const* child = getChildToken(node, part);
        if (!child)
            break;
        node = child;
    }
    for (IntellisenseToken const& child : node->children) {
        if (!formats.empty() && std::find(formats.begin(), formats.end(), child.format) == formats.end())
            continue;
        candidates.push_back(child.name);
        if (!needle.empty() && child.name.compare(0, needle.size(), needle) == 0)
            completion = child.name.substr(needle.size());
    }
}

void CRIntellisenseTokenMgr::initTokens(std::string const& name, IntellisenseToken* node, int level)
{
    if (!node)
        node = &root;
    --level;
    if (node->children.empty()) {
        node->addChild(name, ztUndefined);
        return;
    }
    if (level != 0) {
        for (IntellisenseToken& child : node->children)
            initTokens(name, &child, level);
        return;
    }
    if (std::find(node->children.begin(), node->children.end(), name) == node->children.end())
        node->addChild(name, ztUndefined);
}

void CRuleIntelligenceHelper::init()
{
    addressAndPortFormats.insert(addressAndPortFormats.end(), {ztIPv4, ztIPv6, ztUInt16});
    integerFormats.insert(integerFormats.end(), {ztUInt16, ztUInt32, ztUInt64});
    numericAndAddressFormats.insert(numericAndAddressFormats.end(), {ztUInt16, ztUInt32, ztUInt64, ztIPv4, ztIPv6});
}

} // namespace zt
