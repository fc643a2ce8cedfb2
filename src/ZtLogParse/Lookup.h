#pragma once

// The lookup shared by all definitions of one content load. The legacy lookup reads a device's
// attributes from its ini file and names event categories.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace zt {
class File;
}

namespace zt::lumivane {

extern char const* const UNKNOWN; // "Unknown"

// A device's attributes from its ini file; empty texts without one.
struct FileStruct {
    std::string databaseName;
    std::string displayName;
    std::string deviceGroup;
};

class Lookup {
public:
    virtual ~Lookup();
    virtual void load(File const& root);
};

class LumivaneLookup : public Lookup {
public:
    // Reads "v20_{name}.ini" when it is a regular file, else "{name}.ini", in the device directory:
    // "DatabaseName", "DisplayName" and "DeviceGroup" of key=value lines ("#" starts a comment line).
    void loadDevice(std::string const& directory, std::pair<std::string, FileStruct>& device) const;
    // The category's name, or "Unknown".
    std::string const& getCategory(std::uint32_t number) const;
    void addCategory(std::uint32_t number, std::string const& name) { _categories[number] = name; }

private:
    std::map<std::uint32_t, std::string> _categories;
};

using LookupPtr = std::shared_ptr<Lookup>;

} // namespace zt::lumivane
