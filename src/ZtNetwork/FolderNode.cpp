#include "ZtNetwork/FolderNode.h"

#include "ZtNetwork/ChannelNode.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"
#include "ZtNetwork/StatNode.h"

#include "ZtCore/Debug.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtUtils/PatternMatch.h"
#include "ZtUtils/Xml/XmlAttribute.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"

#include <boost/algorithm/string/case_conv.hpp>

#include <limits>
#include <set>

namespace zt {

namespace {

// Aliases followed by the lookups now running on this thread.
thread_local int aliasHops = 0;

class AliasHop {
public:
    AliasHop(std::string const& alias, std::string const& path)
    {
        if (++aliasHops > FolderNode::MAX_ALIAS_HOPS) {
            --aliasHops;
            ThrowException(LogicError(fi18n("The alias \"%1%\" of %2% leads through too many aliases", alias, path),
                                      "Server", 105),
                           __PRETTY_FUNCTION__, __LINE__);
        }
    }
    ~AliasHop() { --aliasHops; }
    AliasHop(AliasHop const&) = delete;
    AliasHop& operator=(AliasHop const&) = delete;
};

// Logs a failure of one child's step and lets the walk go on.
template <class Step>
void eachChildLogged(FolderNode::Children const& children, char const* module, char const* unknown, Step const& step)
{
    for (auto const& [name, child] : children) {
        try {
            step(child);
        } catch (Exception const& error) {
            Log::log(error);
        } catch (std::exception const& error) {
            Log::log(module, error);
        } catch (...) {
            Log::log(LogLevel::Failure, module, unknown);
        }
    }
}

[[noreturn]] void requireOpenChannel()
{
    ThrowException(LogicError(fi18n("ls requires an open channel"), "Engine", 103), __PRETTY_FUNCTION__, __LINE__);
}

} // namespace

FolderNode::FolderNode(std::string name, std::string display, std::uint64_t type)
    : ServerNode(std::move(name), std::move(display), type)
{
    getUsage().setDescription(fi18n("A container node for other node types"));
    registerMessage(
        "ls", ROLE_EVERYONE, fi18n("Returns the list of child nodes"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onLs(request, response, std::move(channel));
        },
        MessageUsage::StrictParameterValidation);
    getUsage().addParameter("ls", "depth", fi18n("How many levels deep to return node info, default is 1"),
                            MessageUsage::TypeUInt32, MessageUsage::Optional);
    getUsage().addParameter("ls", "options",
                            fi18n("What types of nodes to return information about, default is all nodes.  Can be a "
                                  "number (bitwise mask) or comma separated values like config, stat, folder, "
                                  "session, connection, channel, restart-needed or pretty-print."),
                            MessageUsage::TypeString, MessageUsage::Optional);
    getUsage().addParameter("ls", "exclude",
                            fi18n("Comma separated list of nodes or node pathnames to exclude (wildcards allowed: * "
                                  "and ?)"),
                            MessageUsage::TypeString, MessageUsage::Optional);
    registerMessage(
        "count", ROLE_EVERYONE, fi18n("Returns the number of child nodes"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onCount(request, response, std::move(channel));
        },
        0);
}

FolderNodePtr FolderNode::roleFolder(bool)
{
    return std::static_pointer_cast<FolderNode>(shared_from_this());
}

// ---- children

ServerNodePtr FolderNode::addChild(ServerNodePtr child)
{
    ServerManagerPtr const manager = getRoot(false);
    if (!manager)
        ThrowException(LogicError(fi18n("Cannot add node to tree when parent is an orphan"), "Engine", 106),
                       __PRETTY_FUNCTION__, __LINE__);
    if (!child)
        ThrowException(LogicError(fi18n("Cannot add NULL node to tree %1%", getName()), "Engine", 103),
                       __PRETTY_FUNCTION__, __LINE__);
    if (child->getName().find_first_of(" /") != std::string::npos)
        ThrowException(LogicError(fi18n("Node names cannot contain spaces or slashes (/)"), "Engine", 105),
                       __PRETTY_FUNCTION__, __LINE__);
    child->_info.handle = manager->getNextHandle();
    if (child->_info.name.empty())
        child->_info.name = std::to_string(child->_info.handle);
    {
        TreeLock const lock(_treeMutex);
        std::string const& name = child->getName();
        if (_children.count(name))
            ThrowException(Exception(fi18n("Node name \"%1%\" already exists as a child of %2%", name, getPath()),
                                     "Engine", 105),
                           __PRETTY_FUNCTION__, __LINE__);
        child->setParent(std::static_pointer_cast<FolderNode>(shared_from_this()));
        _children.emplace(name, child);
        child->_info.path = getPath() == "/" ? "/" + name : getPath() + "/" + name;
        child->_info.parentHandle = getHandle();
        manager->insertHandle(child->getHandle(), child);
    }
    changeSignal()(child, CHANGE_ADDED);
    return child;
}

FolderNodePtr FolderNode::addChildFolder(std::string const& name)
{
    return addChild<FolderNode>(std::make_shared<FolderNode>(name));
}

StatNodePtr FolderNode::addChildStat(StatNodeStrings const& record)
{
    return addChild<StatNode>(std::make_shared<StatNode>(record));
}

StatNodePtr FolderNode::addChildStat(std::string const& name, std::string const& display, std::string const& value,
                                     std::string const& readRoles, std::string const& limitRoles)
{
    return addChild<StatNode>(std::make_shared<StatNode>(name, display, value, readRoles, limitRoles));
}

ConfigNodePtr FolderNode::addChildConfig(std::string const& name, std::string const& display, std::string const& value,
                                         std::string const& roles, std::shared_ptr<Validation> const& validation)
{
    return addChild<ConfigNode>(std::make_shared<ConfigNode>(name, display, value, roles, validation));
}

ConfigNodePtr FolderNode::addChildConfig(std::string const& name, std::string const& display, std::string const& value,
                                         std::string const& readRoles, std::string const& writeRoles,
                                         std::shared_ptr<Validation> const& validation)
{
    return addChild<ConfigNode>(std::make_shared<ConfigNode>(name, display, value, readRoles, writeRoles, validation));
}

ConfigNodePtr FolderNode::addChildConfig(ConfigNodeStrings const& record)
{
    return addChildConfig(record, record.validation);
}

ConfigNodePtr FolderNode::addChildConfig(ConfigNodeStrings const& record, std::shared_ptr<Validation> const& validation)
{
    return addChild<ConfigNode>(std::make_shared<ConfigNode>(record, validation, record.params));
}

ConfigNodePtr FolderNode::getChildConfig(std::string const& name, bool mustExist) const
{
    return getChild<ConfigNode>(name, mustExist);
}

ConfigNodePtr FolderNode::getChildConfig(ConfigNodeStrings const& record, bool mustExist) const
{
    return getChild<ConfigNode>(record.name ? record.name : "", mustExist);
}

ServerNodePtr FolderNode::getChild(std::string const& name, bool mustExist) const
{
    std::string aliasPath;
    {
        TreeLock const lock(_treeMutex);
        if (auto const it = _children.find(name); it != _children.end())
            return it->second;
        if (auto const it = _aliases.find(name); it != _aliases.end())
            aliasPath = it->second;
    }
    if (!aliasPath.empty()) {
        if (ServerManagerPtr const manager = getRoot(false)) {
            AliasHop const hop(name, getPath());
            return manager->getNode(aliasPath, mustExist, nullptr);
        }
    }
    if (mustExist)
        ThrowException(LogicError(fi18n("The node \"%1%\" does not exist as a child of %2%", name, getPath()), "Server",
                                  105),
                       __PRETTY_FUNCTION__, __LINE__);
    return nullptr;
}

FolderNode::Children FolderNode::getChildren() const
{
    TreeLock const lock(_treeMutex);
    return _children;
}

std::size_t FolderNode::totalChildren() const
{
    TreeLock const lock(_treeMutex);
    return _children.size();
}

void FolderNode::addAlias(std::string const& alias, std::string const& path)
{
    TreeLock const lock(_treeMutex);
    _aliases[alias] = path;
}

void FolderNode::unlinkChild(Children::iterator it, ServerManagerPtr const& manager)
{
    ServerNodePtr const child = it->second;
    child->onBeforeTreeRemove(manager);
    child->orphan();
    // The hook may have changed the map; erase by name.
    _children.erase(child->getName());
}

bool FolderNode::removeChild(ServerNodePtr const& child, bool quiet)
{
    if (!child || child->getHandle() == 0 || child->getName().empty())
        return true;
    ServerManagerPtr const manager = getRoot(false);
    if (!manager)
        return true;
    TreeLock const lock(_treeMutex);
    auto const it = _children.find(child->getName());
    if (it == _children.end() || it->second != child) {
        if (quiet)
            return false;
        ThrowException(LogicError(fi18n("The node \"%1%\" (%2%) is not a child of %3%", child->getName(),
                                        child->getHandle(), getPath()),
                                  "Engine", 105),
                       __PRETTY_FUNCTION__, __LINE__);
    }
    unlinkChild(it, manager);
    return true;
}

void FolderNode::removeChild(ServerNodePtr const& child)
{
    removeChild(child, false);
}

void FolderNode::removeChild(ServerNodePtr const& child, std::nothrow_t const&)
{
    try {
        removeChild(child, true);
    } catch (...) {
    }
}

void FolderNode::removeChild(std::string const& name)
{
    ServerManagerPtr const manager = getRoot(false);
    if (name.empty() || !manager)
        return;
    TreeLock const lock(_treeMutex);
    auto const it = _children.find(name);
    if (it == _children.end())
        ThrowException(LogicError(fi18n("The node \"%1%\" is not a child of %2%", name, getPath()), "Engine", 105),
                       __PRETTY_FUNCTION__, __LINE__);
    unlinkChild(it, manager);
}

void FolderNode::removeChild(std::string const& name, std::nothrow_t const&)
{
    ServerManagerPtr const manager = getRoot(false);
    if (name.empty() || !manager)
        return;
    TreeLock const lock(_treeMutex);
    if (auto const it = _children.find(name); it != _children.end())
        unlinkChild(it, manager);
}

void FolderNode::removeChild(std::uint32_t handle)
{
    if (ServerManagerPtr const manager = getRoot(false))
        removeChild(manager->getNode(handle, true));
}

void FolderNode::removeAllChildren()
{
    ServerManagerPtr const manager = getRoot(false);
    if (!manager)
        return;
    TreeLock const lock(_treeMutex);
    while (!_children.empty())
        unlinkChild(_children.begin(), manager);
}

void FolderNode::releaseChildren()
{
    Children children;
    {
        TreeLock const lock(_treeMutex);
        children.swap(_children);
    }
    for (auto& [name, child] : children)
        child->orphan();
}

void FolderNode::onBeforeTreeRemove(ServerManagerPtr const& manager)
{
    TreeLock const lock(_treeMutex);
    ServerNode::onBeforeTreeRemove(manager);
    // Each child is tried once: one whose removal fails is unlinked all the same.
    Children children;
    children.swap(_children);
    for (auto& [name, child] : children) {
        try {
            child->onBeforeTreeRemove(manager);
        } catch (std::exception const& error) {
            OUTPUT_STRING(std::string(error.what()));
        }
        child->orphan();
    }
}

// ---- inherited roles

void FolderNode::addInheritedRoles(std::string const& type, std::string const& message, std::string const& roles)
{
    _inheritedRoles[type + "/" + message] = roles;
}

bool FolderNode::findRole(std::string const& type, std::string const& message, std::string& roles) const
{
    for (std::string const& key : {type + "/" + message, type + "/*", "*/" + message, std::string("*/*")}) {
        if (auto const it = _inheritedRoles.find(key); it != _inheritedRoles.end()) {
            roles = it->second;
            return true;
        }
    }
    if (FolderNodePtr const parent = getParent(std::nothrow))
        return parent->findRole(type, message, roles);
    return false;
}

std::string FolderNode::getInheritedRoles(std::string const& type, std::string const& message) const
{
    std::string roles;
    if (!findRole(type, message, roles))
        ThrowException(LogicError(fi18n("Unable to find inherited role for %1% %2%", type, message), "FolderNode", 108),
                       __PRETTY_FUNCTION__, __LINE__);
    return roles;
}

// ---- information and messages

void FolderNode::info(ChannelNodePtr const& channel, net::NodeInfoList& out, std::uint16_t level, std::uint16_t depth,
                      std::uint64_t options, PatternList const& excludes)
{
    if (depth < level)
        return;
    for (auto const& pattern : excludes)
        if (pattern.isMatch(getPath()))
            return;
    if (isMatch(options, getType())) {
        if (!visibleTo(channel))
            return;
        out.push_back(_info);
        onInfoMsg(channel, out.back(), options);
    }
    TreeLock const lock(_treeMutex);
    for (auto const& [name, child] : _children) {
        if ((child->getType() & TYPE_HIDDEN) && !(options & TYPE_HIDDEN))
            continue;
        if (!child->visibleTo(channel))
            continue;
        child->info(channel, out, static_cast<std::uint16_t>(level + 1), depth, options, excludes);
    }
}

std::uint64_t FolderNode::parseOptions(std::string const& text)
{
    if (text.empty())
        return 0;
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        try {
            return std::stoull(text);
        } catch (std::out_of_range const&) {
            ThrowException(LogicError(fi18n("The options '%1%' are not a valid number", text), "Engine", 111),
                           __PRETTY_FUNCTION__, __LINE__);
        }
    }
    std::string const lower = boost::algorithm::to_lower_copy(text);
    static std::pair<char const*, std::uint64_t> const words[] = {
        {"config", 0x400000000000ull},     {"stat", 0x200000000000ull},    {"folder", 0x100000000000ull},
        {"session", 0x7000000000000ull},   {"connection", 0x6000000000000ull}, {"channel", 0x8000000000000ull},
        {"restart-needed", 0x10},          {"hidden", 0x800000000ull},     {"pretty", 0x2}};
    std::uint64_t mask = 0;
    for (auto const& [word, bits] : words)
        if (lower.find(word) != std::string::npos)
            mask |= bits;
    return mask;
}

void FolderNode::onLs(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    if (!channel)
        requireOpenChannel();
    std::uint32_t depth = 1;
    std::uint64_t options = 0;
    PatternList excludes;
    if (request.getDataType() == net::Flags::FLAG_PARAMS) {
        StringParams params;
        request.getMsgData(params);
        std::uint64_t value = 0;
        if (readUnsigned(params, "depth", value, std::numeric_limits<std::uint32_t>::max()))
            depth = static_cast<std::uint32_t>(value);
        std::string text;
        if (params.get("options", text))
            options = parseOptions(text);
        if (params.get("exclude", text)) {
            std::set<std::string> items;
            std::size_t start = 0;
            while (start <= text.size()) {
                auto const end = text.find_first_of(", ", start);
                std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!item.empty())
                    items.insert(std::move(item));
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
            for (auto const& item : items)
                excludes.emplace_back(item);
        }
    }
    request.reply(response);
    net::NodeInfoList list;
    std::uint16_t const levels = static_cast<std::uint16_t>(std::min<std::uint32_t>(depth, 65535));
    {
        TreeLock const lock(_treeMutex);
        for (auto const& [name, child] : _children) {
            if ((child->getType() & TYPE_HIDDEN) && !(options & TYPE_HIDDEN))
                continue;
            child->info(channel, list, 1, levels, options, excludes);
        }
    }
    response.setResponse(list);
    sendResponse(channel, response);
}

void FolderNode::onCount(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    if (!channel)
        requireOpenChannel();
    std::size_t const count = totalChildren();
    request.reply(response);
    response.setResponse(std::to_string(count), net::Flags::FLAG_STRING);
    sendResponse(channel, response);
}

// ---- configuration file

bool FolderNode::mustBeSaved() const
{
    TreeLock const lock(_treeMutex);
    for (auto const& [name, child] : _children)
        if (child->mustBeSaved())
            return true;
    return false;
}

void FolderNode::saveXml(XmlDocument* doc, bool close) const
{
    if (getHandle() != 1) {
        XmlElement* const element = doc->pushElement(getTypeString());
        element->createAttribute(NAME_ATTR).setValue(getName());
        element->createAttribute(INSTANCE_ATTR).setValue(getInstance());
        if (!_info.display.empty())
            element->createAttribute(PRETTY_NAME_ATTR).setValue(_info.display);
    }
    {
        TreeLock const lock(_treeMutex);
        for (auto const& [name, child] : _children)
            if (child->mustBeSaved())
                child->saveXml(doc, true);
    }
    if (close)
        doc->pop();
}

void FolderNode::preloadXml(XmlDocument const& doc, KestrovaneVersion const& version)
{
    ServerNode::preloadXml(doc, version);
    TreeLock const lock(_treeMutex);
    for (auto const& [name, child] : _children)
        child->preloadXml(doc, version);
}

void FolderNode::loadXml(XmlElement const& element, KestrovaneVersion const& version)
{
    TreeLock const lock(_treeMutex);
    ServerManagerPtr const manager = getRoot(true);
    if (getHandle() != 1) {
        if (!element.hasAttribute(NAME_ATTR))
            ThrowException(Exception(fi18n("The server node does not have a name attribute"), "", 1),
                           __PRETTY_FUNCTION__, __LINE__);
        if (element.getNodeName() != getTypeString())
            ThrowException(Exception(fi18n("The node is not a folder node"), "", 1), __PRETTY_FUNCTION__, __LINE__);
        // The name stays: a child is stored under its own name, which the parent looked it up by.
        if (element.hasAttribute(PRETTY_NAME_ATTR))
            setPrettyName(element.getAttributeValue(PRETTY_NAME_ATTR, "", false));
        if (version.isEarlierMajorMinor(11, 0) && _info.display == getName())
            setPrettyName("");
    }
    // Every child element must be named; one that is not fails the load before anything of this
    // folder has changed, so a file that fails leaves no part of itself behind.
    std::vector<std::pair<XmlElement const*, std::string>> children;
    for (XmlNode* const node : element.getChildNodes()) {
        if (node->getNodeType() != XmlNode::ELEMENT)
            continue;
        auto const* const child = static_cast<XmlElement const*>(node);
        children.emplace_back(child, child->getAttributeValue(NAME_ATTR, "", true));
    }
    for (auto const& [childElement, name] : children) {
        XmlElement const& child = *childElement;
        try {
            ServerNodePtr existing = getChild(name, false);
            if (!existing) {
                existing = manager->createNode(child, version);
                if (!existing)
                    continue;
                existing = addChild(existing);
            }
            existing->loadXml(child, version);
        } catch (Exception const& error) {
            Log::log(error);
        } catch (std::exception const& error) {
            Log::log("Engine", error);
        }
    }
}

void FolderNode::inspectMessages(MessageInspector const& inspect, std::uint16_t depth)
{
    ServerNode::inspectMessages(inspect, depth);
    if (depth == 0)
        return;
    TreeLock const lock(_treeMutex);
    for (auto const& [name, child] : getChildren())
        child->inspectMessages(inspect, static_cast<std::uint16_t>(depth - 1));
}

void FolderNode::findNodes(NodePredicate const& predicate, NodeSink const& sink, std::uint16_t depth)
{
    ServerNode::findNodes(predicate, sink, depth);
    if (depth == 0)
        return;
    TreeLock const lock(_treeMutex);
    for (auto const& [name, child] : getChildren())
        child->findNodes(predicate, sink, static_cast<std::uint16_t>(depth - 1));
}

// ---- walks

void FolderNode::finalInit()
{
    ServerNode::finalInit();
    TreeLock const lock(_treeMutex);
    eachChildLogged(_children, "FinalInit", "Unknown exception thrown during finalInit",
                    [](ServerNodePtr const& child) { child->finalInit(); });
}

void FolderNode::postFinalInit()
{
    ServerNode::postFinalInit();
    // A copy: the walk runs without the tree lock.
    eachChildLogged(getChildren(), "PostFinalInit", "Unknown exception thrown during postFinalInit",
                    [](ServerNodePtr const& child) { child->postFinalInit(); });
}

void FolderNode::defaultConfigInit(StringParams const& params)
{
    TreeLock const lock(_treeMutex);
    eachChildLogged(_children, "defaultConfigInit", "Unknown exception thrown during defaultConfigInit",
                    [&](ServerNodePtr const& child) { child->defaultConfigInit(params); });
}

void FolderNode::onTreeDestroy()
{
    TreeLock const lock(_treeMutex);
    ServerNode::onTreeDestroy();
    for (auto const& [name, child] : _children)
        child->onTreeDestroy();
}

} // namespace zt
