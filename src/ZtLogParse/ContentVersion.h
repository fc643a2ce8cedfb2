#pragma once

// Versions of legacy device files: the features version a file is written for, the service-version
// ranges of files, element names and ServiceVersion wrappers, and the one collector through which
// every reader of device XML takes the elements of one kind.

#include "ZtUtils/Xml/XmlFwd.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zt::lumivane {

std::uint32_t const SERVICE_VERSION_MAJOR = 12;
std::uint32_t const SERVICE_VERSION_MINOR = 4;
std::uint32_t const DEVICE_VERSION_MAJOR = 2;
std::uint32_t const DEVICE_VERSION_MINOR = 1;

// What a check is about; words its messages only.
enum VersionContentType : std::uint32_t { VERSION_DEVICE = 0, VERSION_CONTENT = 1 };

// One element name standing for an element kind, with the service versions that accept it.
struct ContentNodeDefinition {
    std::string name;
    std::string minimum;
    std::string maximum;
    bool unconditional = true; // no minimum: also never looked for inside ServiceVersion wrappers
};

using ContentNodeAliases = std::map<std::string, std::vector<ContentNodeDefinition>>;
using VersionRange = std::pair<std::string, std::string>;

// Builds the list of one element kind.
class ListAdder {
public:
    explicit ListAdder(std::vector<ContentNodeDefinition>& list) : _list(list) {}
    ListAdder& add(std::string const& name, VersionRange const& range);

private:
    std::vector<ContentNodeDefinition>& _list;
};

class NodeAdder {
public:
    explicit NodeAdder(ContentNodeAliases& aliases) : _aliases(aliases) {}
    ListAdder operator()(std::string const& kind, std::string const& name, VersionRange const& range);

private:
    ContentNodeAliases& _aliases;
};

// "MAJOR.MINOR", both unsigned 32-bit decimals, nothing else; false when the text is not such.
bool parseVersionText(std::string const& text, std::uint32_t& major, std::uint32_t& minor);

// The service version 12.4 lies in [minimum, maximum] (empty: no bound); a refusal is logged.
bool checkServiceVersion(std::string const& name, std::string const& minimum, std::string const& maximum,
                         std::uint32_t type);
// The same with the element's "serviceMinimum" and "serviceMaximum".
bool checkServiceVersion(std::string const& name, XmlElement const* element, std::uint32_t type);
// The features version and service range of the first VERSION element below the root.
bool checkVersion(std::string const& name, XmlElement const* root);

ContentNodeAliases buildVersionedAliases();
ContentNodeAliases const& contentNodeAliases();

// The elements under `parent` standing for `kind`: direct children by each accepted name in table
// order, then (for names with a minimum version) those inside direct ServiceVersion children.
XmlNodeList getContentElements(std::string const& kind, XmlElement const* parent, std::string const& name);

} // namespace zt::lumivane
