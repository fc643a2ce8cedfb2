#pragma once

// Errors of the XML model: misuse of a node and malformed XML (XmlError), bad XML text and references
// (XmlParseError), bad names (XmlNameError). All carry an empty module name and the code 1.

#include "ZtCore/Exception.h"

#include <string>

namespace zt {

class XmlError : public Exception {
public:
    explicit XmlError(std::string const& message) : Exception(message, std::string(), 1) {}
};

class XmlParseError : public XmlError {
public:
    explicit XmlParseError(std::string const& message) : XmlError(message) {}
};

class XmlNameError : public XmlError {
public:
    explicit XmlNameError(std::string const& message) : XmlError(message) {}
};

} // namespace zt
