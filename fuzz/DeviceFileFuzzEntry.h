#pragma once

// Entry function of the fuzz target over one legacy device definition file, as the device loader
// reads it from the content tree. Shared with the tests that replay its corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/LumivaneFile.h"
#include "ZtUtils/Xml/XmlDocument.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace zt::fuzz {

// Any document reads into the device or ends in one of the system's errors; what the device keeps
// is usable: every definition has its content, every failure its text.
inline void fuzzDeviceFile(std::string const& bytes)
{
    auto document = XmlDocument::create();
    try {
        document->load(bytes);
    } catch (Exception const&) {
        return;
    }
    lumivane::LumivaneVariables variables;
    lumivane::LumivaneFile file("", "", "", &variables, "/nonexistent/fuzz", false);
    auto const lookup = std::make_shared<lumivane::LumivaneLookup>();
    try {
        file.fromXml(*document, lookup, "fuzz.xml");
    } catch (Exception const&) {
    } catch (...) {
        finding("reading a device file raised: " + currentExceptionText());
    }
    for (auto const* list : {&file.headers(), &file.messages()})
        for (auto const* definition : *list)
            if (!definition->contentSmart())
                finding("a definition without content was kept: " + definition->id());
    for (auto const* failures : {&file.failedHeaders(), &file.failedMessages()})
        for (auto const& failure : *failures)
            if (failure.text.empty())
                finding("a definition failure without text");
    for (auto const& rule : *file.getParseRules())
        if (rule.isPartial)
            finding("a partial parse rule was kept: " + rule.id);
    // A parse pairs the two sides of a selector by id, and records a match at its format's index.
    std::set<std::uint16_t> selectorIds;
    for (auto const& [name, selector] : *file.getMetaSelectors()) {
        if (!selectorIds.insert(selector->id()).second)
            finding("two selectors share id " + std::to_string(selector->id()));
        for (auto const& entry : selector->formats())
            if (!selector->isValidCaptureIndex(entry.m_captureIndex))
                finding("a selector format records at an index without a handle: " + name);
    }
    for (auto const* failures : {&file.failedValueMaps(), &file.failedRegx()})
        for (auto const& text : *failures)
            if (text.empty())
                finding("a declaration failure without text");
}

} // namespace zt::fuzz
