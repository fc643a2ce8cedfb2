#pragma once

// Completion trees for rule and query text: one path per dotted key name with the rule
// language's comparison operators under the last component.

#include "ZtUtils/Values/ZtVariant.h"

#include <string>
#include <vector>

namespace zt {

class LanguageToken;

class IntellisenseToken {
public:
    explicit IntellisenseToken(std::string name) : name(std::move(name)), format(ztUndefined) {}
    IntellisenseToken(std::string name, ZtVariantFormat format) : name(std::move(name)), format(format) {}
    IntellisenseToken(IntellisenseToken const&) = default;
    IntellisenseToken& operator=(IntellisenseToken const& other)
    {
        IntellisenseToken tmp(other);
        swap(tmp);
        return *this;
    }
    virtual ~IntellisenseToken() = default;

    void swap(IntellisenseToken& other) noexcept
    {
        name.swap(other.name);
        std::swap(format, other.format);
        children.swap(other.children);
    }
    bool operator==(std::string const& text) const { return name == text; }
    IntellisenseToken& addChild(std::string const& childName, ZtVariantFormat childFormat)
    {
        children.emplace_back(childName, childFormat);
        return children.back();
    }

    std::string name;
    ZtVariantFormat format;
    std::vector<IntellisenseToken> children;
};

// The completion tree of a meta-key language.
class IntellisenseTokenMgr {
public:
    IntellisenseTokenMgr() : root("__ROOT__") {}
    IntellisenseTokenMgr(IntellisenseTokenMgr const&) = default;
    IntellisenseTokenMgr& operator=(IntellisenseTokenMgr const& other)
    {
        root = other.root;
        return *this;
    }
    virtual ~IntellisenseTokenMgr() = default;

    void initTokens(LanguageToken const& token);
    IntellisenseToken* addChildToken(IntellisenseToken* parent, std::string const& name, ZtVariantFormat format);
    IntellisenseToken const* getChildToken(IntellisenseToken const* parent, std::string const& name) const;
    // Candidates that may follow `text` (filtered by `formats` unless empty) and, in
    // `completion`, the rest of the name being typed.
    virtual void getTokens(std::string const& text, std::vector<ZtVariantFormat> const& formats,
                           std::string& completion, std::vector<std::string>& candidates) const;

    IntellisenseToken root;
};

// Layered trees of fixed vocabulary (threshold texts, window units).
class CRIntellisenseTokenMgr {
public:
    static std::string const INTELLI_KEY;

    CRIntellisenseTokenMgr() : root("__ROOT__") {}
    void initTokens(std::string const& name, IntellisenseToken* node, int level);

    IntellisenseToken root;
};

class CRuleIntelligenceHelper {
public:
    void init();

    std::vector<ZtVariantFormat> addressAndPortFormats;
    std::vector<ZtVariantFormat> integerFormats;
    std::vector<ZtVariantFormat> numericAndAddressFormats;
};

} // namespace zt
