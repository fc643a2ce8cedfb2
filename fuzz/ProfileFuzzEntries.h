#pragma once

// Entry functions of the fuzz targets over newer-format profile elements and CEF content files, as
// the content loaders read them. Shared with the tests that replay their corpora.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtLogParse/CefC2File.h"
#include "ZtLogParse/MessageDefinition.h"
#include "ZtLogParse/ParseFile.h"
#include "ZtLogParse/VariableDefinition.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <memory>
#include <string>

namespace zt::fuzz {

// Any profile element builds a definition or ends in one of the system's errors; a built one has
// content and its field lists point inside it.
inline void fuzzProfile(std::string const& bytes)
{
    auto document = XmlDocument::create();
    try {
        document->load(bytes);
    } catch (Exception const&) {
        return;
    }
    XmlElement const* const element = document->getDocumentElement();
    if (element == nullptr)
        return;
    lumivane::KestrovaneVariables variables;
    for (char const* key : {"user", "host", "a", "b", "messageid", "kv"}) {
        lumivane::VariableType record;
        lumivane::VariableMapBase::init(record, key, key, "", "None", "Text", "", "");
        variables.addVariable(record);
    }
    lumivane::ParseFile file("fuzz", "", "", &variables, false, "/nonexistent/fuzz.xml");
    lumivane::ValueMaps valueMaps;
    lumivane::Regexes regexes;
    lumivane::FunctorMaps functors;
    lumivane::LuaScriptMap scripts;
    try {
        lumivane::KestrovaneDefinition const definition(
            &file, &variables, "m1", "v1", "", "", lumivane::MessageDefinition::parseParseType(element->getNodeName()),
            element, nullptr, valueMaps, regexes, functors, scripts, nullptr, nullptr);
        std::size_t const size = definition.content().content.size();
        for (auto const* list : {&definition.OptionalContents(), &definition.RequiredContents()})
            for (auto const position : *list)
                if (position < -1 || (position >= 0 && static_cast<std::size_t>(position) >= size))
                    finding("a content position outside the content: " + std::to_string(position));
    } catch (Exception const&) {
    } catch (...) {
        finding("building a profile raised: " + currentExceptionText());
    }
}

// Any CEF file reads into the lookup and the CEF device or ends in one of the system's errors.
inline void fuzzCefContent(std::string const& bytes)
{
    std::string encoding;
    std::unique_ptr<XmlDocument> document;
    try {
        document = lumivane::CefC2File::loadCefStart(bytes, encoding);
    } catch (Exception const&) {
        return;
    }
    lumivane::LumivaneVariables variables;
    lumivane::CefLookup lookup;
    try {
        lookup.loadLookup(document->getDocumentElement(), &variables, [](std::string const&) {});
        for (auto const& [key, variable] : lookup.extensionVariables())
            if (lookup.findExtVar(key.name, key.device, key.label) != &variable)
                finding("an extension key is not found again: " + key.name);
    } catch (Exception const&) {
    } catch (...) {
        finding("reading a CEF lookup raised: " + currentExceptionText());
    }
}

} // namespace zt::fuzz
