#pragma once

// Small legacy content trees written by a test: the fixture's variable table and default device,
// plus the devices the test gives as XML bodies (headers and messages), and a registration
// callback that numbers meta keys.

#include "support/TestSupport.h"

#include "ZtUtils/Values/ZtVariant.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace zt::lumivane::test {

class EngineContent {
public:
    EngineContent()
    {
        namespace fs = std::filesystem;
        fs::path const fixture = fs::path(ZT_TEST_DATA_DIR) / "logparse" / "content" / "lumivane" / "etc";
        fs::create_directories(devices());
        fs::copy_file(fixture / "table-map.xml", root() / "lumivane" / "etc" / "table-map.xml");
        fs::copy(fixture / "devices" / "default", devices() / "default");
    }

    std::filesystem::path root() const { return _temp.path() / "content"; }
    std::filesystem::path devices() const { return root() / "lumivane" / "etc" / "devices"; }

    // A device directory with one main file holding the given elements; the attributes go on the
    // root element.
    void addDevice(std::string const& name, std::string const& body, std::string const& attributes = "") const
    {
        std::filesystem::create_directories(devices() / name);
        std::ofstream out(devices() / name / ("v20_" + name + "msg.xml"));
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DEVICEMESSAGES name=\"" << name << "\" " << attributes
            << ">\n  <VERSION features=\"2.1\"/>\n"
            << body << "</DEVICEMESSAGES>\n";
    }
    void addIni(std::string const& name, std::string const& text) const
    {
        std::ofstream out(devices() / name / ("v20_" + name + ".ini"));
        out << text;
    }

private:
    zt::test::TempDir _temp;
};

// Content texts are XML attribute values: '<' and '>' escaped.
inline std::string xmlText(std::string const& text)
{
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

inline std::string header(std::string const& content, std::string const& messageId = "",
                          std::string const& extra = "")
{
    std::string text = "  <HEADER id1=\"0001\" id2=\"0001\" ";
    if (!messageId.empty())
        text += "messageid=\"" + xmlText(messageId) + "\" ";
    return text + extra + " content=\"" + xmlText(content) + "\"/>\n";
}

inline std::string message(std::string const& id, std::string const& messageId, std::string const& content,
                           std::string const& extra = "")
{
    return "  <MESSAGE id1=\"" + id + "\" id2=\"" + messageId + "\" " + extra + " content=\"" + xmlText(content) +
           "\"/>\n";
}

// Numbers meta keys in order of first registration.
class Registrations {
public:
    unsigned operator()(char const* name, ZtVariantFormat)
    {
        auto const [at, added] = _handles.emplace(name, static_cast<unsigned>(_handles.size() + 1));
        return at->second;
    }
    std::size_t size() const { return _handles.size(); }

private:
    std::map<std::string, unsigned> _handles;
};

} // namespace zt::lumivane::test
