// The service configuration file of the server manager: loading with fall-back to numbered
// backups and to files of a later version, saving with one rotation of the backups per run, the
// node factories and the service UUID.

#include "ZtNetwork/ServerManager.h"

#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/ServerNodeFactory.h"

#include "ZtCore/FileLocations.h"
#include "ZtCore/Log.h"
#include "ZtCore/StringParams.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/File.h"
#include "ZtUtils/ReplaceFile.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cstring>
#include <fstream>
#include <sstream>

namespace zt {

namespace {

void warn(std::string const& module, std::string const& text)
{
    Log::log(LogLevel::Warning, module, text);
}

[[noreturn]] void notConfiguration(std::string const& text)
{
    ThrowException(Exception(text, "", 1), __PRETTY_FUNCTION__, __LINE__);
}

std::string attribute(XmlElement const& element, char const* name)
{
    return element.getAttributeValue(name, "", false);
}

std::string readWholeFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// ---- factories

ServerNodePtr ConfigNodeFactory::create(XmlElement const& element, KestrovaneVersion const&)
{
    if (element.getAttributeValue(ServerNode::INSTANCE_ATTR, "", true) != "config")
        return nullptr;
    std::string const name = element.getAttributeValue(ServerNode::NAME_ATTR, "", true);
    // Nobody but the service itself reads a value the file gives no roles.
    return std::make_shared<ConfigNode>(name, attribute(element, ServerNode::PRETTY_NAME_ATTR), "",
                                        ServerNode::ROLE_NONE, nullptr);
}

ServerNodePtr FolderNodeFactory::create(XmlElement const& element, KestrovaneVersion const&)
{
    if (element.getAttributeValue(ServerNode::INSTANCE_ATTR, "", true) != "folder")
        return nullptr;
    auto folder = std::make_shared<FolderNode>(element.getAttributeValue(ServerNode::NAME_ATTR, "", true));
    if (element.hasAttribute(ServerNode::PRETTY_NAME_ATTR))
        folder->setPrettyName(attribute(element, ServerNode::PRETTY_NAME_ATTR));
    return folder;
}

void ServerManager::addFactory(std::unique_ptr<ServerNodeFactory> factory)
{
    if (factory)
        _factories.push_back(std::move(factory));
}

ServerNodePtr ServerManager::createNode(XmlElement const& element, KestrovaneVersion const& version)
{
    for (auto const& factory : _factories)
        if (ServerNodePtr node = factory->create(element, version))
            return node;
    warn("Engine", fi18n("Unable to create server node %1%", attribute(element, NAME_ATTR)));
    return nullptr;
}

// ---- identity

boost::uuids::uuid const& ServerManager::getUuid() const
{
    return _uuid;
}

std::string ServerManager::getUuidString() const
{
    return boost::uuids::to_string(_uuid);
}

ServerManager::SslContextPtr ServerManager::getSSLContext() const
{
    std::lock_guard const lock(_sslMutex);
    return _sslContext;
}

void ServerManager::setSSLContext(SslContextPtr context)
{
    std::lock_guard const lock(_sslMutex);
    _sslContext = std::move(context);
}

std::pair<boost::uuids::uuid, bool> ServerManager::readUuidInitFile() const
{
    std::pair<boost::uuids::uuid, bool> result{boost::uuids::nil_uuid(), false};
    File const file = FileLocations::findConfigurationPathname(_module + "/init.json", FileLocations::Shared);
    std::string const path = file.getPathnameString();
    if (!file.exists())
        return result;
    std::uint64_t const size = file.getSize();
    if (size == 0 || size > MAX_UUID_FILE_SIZE) {
        warn("UUID", fi18n("Unexpected file size %1% found for %2%", size, path));
        return result;
    }
    StringParams params;
    try {
        params.decodeJson(readWholeFile(path));
    } catch (...) {
        // Not a JSON object: treated like a file without "uuid".
        params = StringParams();
    }
    try {
        params.get("force", result.second);
    } catch (...) {
        result.second = false;
    }
    std::string text;
    if (!params.get("uuid", text)) {
        warn("UUID", fi18n("Unexpected file format found for %1%, generating random uuid", path));
        return result;
    }
    try {
        result.first = boost::uuids::string_generator()(text);
    } catch (std::exception const& error) {
        warn("UUID", fi18n("Invalid UUID %1% found in file %2% (%3%), generating random uuid", text, path,
                           std::string(error.what())));
        result.first = boost::uuids::nil_uuid();
    }
    return result;
}

boost::uuids::uuid ServerManager::getServiceUuid(std::pair<boost::uuids::uuid, bool> const& fromInitFile)
{
    if (!fromInitFile.first.is_nil())
        return fromInitFile.first;
    return boost::uuids::random_generator()();
}

// ---- loading

std::string ServerManager::convertVersionCfg(std::string const& path)
{
    auto const dot = path.rfind('.');
    if (dot == std::string::npos)
        return path;
    if (path.find_first_not_of("0123456789", dot + 1) != std::string::npos)
        return path;
    return path.substr(0, dot);
}

bool ServerManager::loadCandidate(std::string const& file, std::string const& path, bool firstPass,
                                  bool& laterNoticeLogged)
{
    auto doc = XmlDocument::create();
    doc->load(File(file));
    XmlElement const* const root = doc->getDocumentElement();
    if (!root || !root->hasAttribute("zt-version"))
        notConfiguration(fi18n("The file is not a valid service configuration file"));
    KestrovaneVersion const version(attribute(*root, "zt-version"), attribute(*root, "zt-release"));
    _configVersion = version;
    if (root->hasAttribute("uuid"))
        _uuid = boost::uuids::string_generator()(attribute(*root, "uuid"));
    if (version.isEarlierMajorMinor(11, 3)) {
        auto const fromInitFile = readUuidInitFile();
        if (fromInitFile.second)
            _uuid = fromInitFile.first;
    }
    if (_uuid.is_nil())
        _uuid = getServiceUuid(readUuidInitFile());
    bool const later = version.isFutureMajorMinor(12, 4);
    if (firstPass && later) {
        if (!laterNoticeLogged) {
            warn("Engine", fi18n("The configuration file %1% is for a later version (%2%) of the software. Checking "
                                 "backups for the correct version (%3%) to load.",
                                 file, version.getVersion(), std::string(SOFTWARE_VERSION)));
            laterNoticeLogged = true;
        }
        return false;
    }
    if (later)
        warn("Engine", fi18n("The configuration file %1% is for a later version (%2%) of the software. No compatible "
                             "backups found, so attempting to load future version now. NOTE: This potentially may "
                             "leave portions of the node tree with DEFAULT values.",
                             file, version.getVersion()));
    preloadXml(*doc, version);
    loadXml(*root, version);
    _configLoaded = true;
    _defaultInitialized = false;
    _rotateBackups = convertVersionCfg(path) == path;
    Log::log(LogLevel::Info, "Engine", fi18n("Configuration loaded from %1%", file));
    makeExternalConfigServerRequest();
    return true;
}

bool ServerManager::load(std::string const& path)
{
    bool laterNoticeLogged = false;
    try {
        for (bool const firstPass : {true, false}) {
            for (int n = 0; n <= MAX_BACKUPS; ++n) {
                std::string const file = n == 0 ? path : path + "." + std::to_string(n);
                if (n > 0)
                    warn("Engine", fi18n("Attempting to load configuration from backup %1%", File(file).getName()));
                File const candidate(file);
                if (!candidate.exists())
                    break;
                if (candidate.getSize() == 0) {
                    warn("Engine", fi18n("Invalid configuration file %1% detected, loading next backup", file));
                    continue;
                }
                try {
                    if (loadCandidate(file, path, firstPass, laterNoticeLogged))
                        return true;
                    continue;
                } catch (Exception const& error) {
                    Log::log(error);
                } catch (std::exception const& error) {
                    Log::log("Engine", error);
                }
                warn("Engine", fi18n("Unable to load configuration from %1%, trying backup file", file));
            }
        }
    } catch (Exception const& error) {
        Log::log(error);
        warn("Engine", fi18n("Unable to load configuration from %1%", path));
        warn("Engine", fi18n("Use default values for settings that could not be loaded"));
    }
    return false;
}

void ServerManager::loadXml(XmlElement const& element, KestrovaneVersion const& version)
{
    if (element.getNodeName() != "root")
        notConfiguration(fi18n("The service configuration file does not contain a valid root node"));
    if (element.hasAttribute("doc-version")) {
        std::string const text = attribute(element, "doc-version");
        if (text.find_first_not_of("0123456789") != std::string::npos || text.empty() ||
            text.find_first_not_of('0') == std::string::npos || text.substr(text.find_first_not_of('0')) != "1")
            notConfiguration(fi18n("The service configuration file does not contain a valid version"));
    }
    FolderNode::loadXml(element, version);
}

void ServerManager::defaultConfigInit(StringParams const& params)
{
    _uuid = getServiceUuid(readUuidInitFile());
    FolderNode::defaultConfigInit(params);
    _configLoaded = true;
    makeExternalConfigServerRequest();
}

// ---- saving

void ServerManager::saveXml(XmlDocument* doc, bool close) const
{
    XmlElement* const root = doc->pushElement("root");
    root->createAttribute("zt-version").setValue(SOFTWARE_VERSION);
    root->createAttribute("zt-release").setValue(SOFTWARE_RELEASE);
    root->createAttribute("uuid").setValue(getUuidString());
    root->createAttribute("doc-version").setValue("1");
    root->createAttribute("date").setValue(
        toSimpleString(boost::posix_time::second_clock::universal_time()));
    FolderNode::saveXml(doc, close);
}

bool ServerManager::save(std::string const& path, bool force)
{
    if (!force && !_treeModified)
        return false;
    auto doc = XmlDocument::create();
    auto* const pi = doc->pushProcessingInstruction("xml");
    pi->createAttribute("version").setValue("1.0");
    pi->createAttribute("encoding").setValue("UTF-8");
    doc->pop();
    saveXml(doc.get(), true);
    doc->popAll();
    std::string text;
    doc->xml(text, 0, true);

    std::lock_guard const lock(_handleMutex);
    if (_rotateBackups) {
        auto const backup = [&](int n) { return File(path + "." + std::to_string(n)); };
        try {
            File last = backup(MAX_BACKUPS);
            if (last.exists())
                last.remove();
        } catch (...) {
        }
        for (int n = MAX_BACKUPS - 1; n >= 1; --n) {
            try {
                File from = backup(n);
                if (from.exists())
                    from.rename(backup(n + 1));
            } catch (...) {
            }
        }
        try {
            File current(path);
            if (current.exists())
                current.rename(backup(1));
        } catch (...) {
        }
        _rotateBackups = false;
    }
    // Written beside the file and renamed over it: a failed write never leaves a cut file behind.
    ReplaceFileFailure const failure = replaceFileContents(path, text, 0640);
    if (failure)
        ThrowException(IoError(fi18n("Unable to save the configuration file %1% (%2% %3%: %4%)", path,
                                     std::string(failure.step), failure.path, std::string(std::strerror(failure.error))),
                               "Engine", failure.error),
                       __PRETTY_FUNCTION__, __LINE__);
    _treeModified = false;
    return true;
}

} // namespace zt
