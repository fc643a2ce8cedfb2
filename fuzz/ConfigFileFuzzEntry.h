#pragma once

// Entry function of the configuration file fuzz target. Selector 0: the bytes are a service
// configuration file, read into a small tree of folders, settings and the users tree (the factories create what it
// lacks), then the tree is saved and the saved text read back. Selector 1: the bytes are the UUID
// init file. Loading may end in a loaded tree or one of the system's exceptions; the init file is
// never an error. Shared with the test that replays its corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtCore/KestrovaneVersion.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/FolderNode.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/UsersFolder.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <unistd.h>

namespace zt::fuzz {

namespace detail {

inline ServerManagerPtr configFuzzTree()
{
    auto root = ServerManager::create("fuzz");
    auto const config = root->addChildFolder("config");
    config->addChildConfig("port", "Port", "50002", "everyone", nullptr);
    config->addChildFolder("inner")->addChildConfig("name", "", "x", "everyone", nullptr);
    UsersFolder::create(root);
    return root;
}

inline void loadConfigText(ServerManagerPtr const& root, std::string const& text)
{
    auto doc = XmlDocument::create();
    doc->load(text);
    XmlElement const* const element = doc->getDocumentElement();
    if (!element)
        return;
    KestrovaneVersion const version(element->getAttributeValue("zt-version", "", false),
                                    element->getAttributeValue("zt-release", "", false));
    root->preloadXml(*doc, version);
    root->loadXml(*element, version);
}

// A folder of its own for the init file, below which the service looks it up; removed with it.
class ConfigFuzzFolder {
public:
    ConfigFuzzFolder()
        : _path(std::filesystem::temp_directory_path() / ("zt-config-fuzz-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(_path / "etc/kestrovane/vg/fuzz");
    }
    ~ConfigFuzzFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(_path, ignored);
    }
    ConfigFuzzFolder(ConfigFuzzFolder const&) = delete;
    ConfigFuzzFolder& operator=(ConfigFuzzFolder const&) = delete;

    std::filesystem::path const& path() const { return _path; }

private:
    std::filesystem::path _path;
};

// Points the file lookups at that folder while it lives, and back again after.
class ConfigFuzzEnvironment {
public:
    explicit ConfigFuzzEnvironment(std::filesystem::path const& root) : _root(save("ZT_ROOT")), _home(save("HOME"))
    {
        ::setenv("ZT_ROOT", root.c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
    }
    ~ConfigFuzzEnvironment()
    {
        restore("ZT_ROOT", _root);
        restore("HOME", _home);
    }
    ConfigFuzzEnvironment(ConfigFuzzEnvironment const&) = delete;
    ConfigFuzzEnvironment& operator=(ConfigFuzzEnvironment const&) = delete;

private:
    static std::pair<bool, std::string> save(char const* name)
    {
        char const* value = std::getenv(name);
        return {value != nullptr, value ? value : ""};
    }
    static void restore(char const* name, std::pair<bool, std::string> const& value)
    {
        if (value.first)
            ::setenv(name, value.second.c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::pair<bool, std::string> _root;
    std::pair<bool, std::string> _home;
};

} // namespace detail

inline void fuzzConfigFile(std::string const& bytes)
{
    Selected const input = select(bytes);
    std::string const data(input.data);
    if (input.selector % 2 == 1) {
        detail::ConfigFuzzFolder const folder;
        auto const file = folder.path() / "etc/kestrovane/vg/fuzz/init.json";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        try {
            detail::ConfigFuzzEnvironment const environment(folder.path());
            auto const root = ServerManager::create("fuzz");
            root->readUuidInitFile();
        } catch (...) {
            finding("reading the UUID init file threw " + currentExceptionText());
        }
        return;
    }
    auto const root = detail::configFuzzTree();
    try {
        detail::loadConfigText(root, data);
    } catch (Exception const&) {
        return;
    } catch (...) {
        finding("loading a configuration file threw " + currentExceptionText());
    }
    // What loaded saves, and the saved text loads again.
    std::string saved;
    try {
        auto doc = XmlDocument::create();
        root->saveXml(doc.get(), true);
        doc->popAll();
        doc->xml(saved, 0, true);
        detail::loadConfigText(detail::configFuzzTree(), saved);
    } catch (...) {
        finding("a loaded tree did not save and load again: " + currentExceptionText());
    }
}

} // namespace zt::fuzz
