#pragma once

// An XML document parsed from a text, for tests that hand elements to the readers.

#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <memory>
#include <string>

namespace zt::lumivane::test {

inline std::unique_ptr<XmlDocument> xmlDocument(std::string const& text)
{
    auto document = XmlDocument::create();
    document->load(text);
    return document;
}

} // namespace zt::lumivane::test
