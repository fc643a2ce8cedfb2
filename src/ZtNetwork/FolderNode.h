#pragma once

// The node that holds other nodes: it owns its children, gives them handles, paths and parent links,
// answers "ls" and "count", resolves aliases into the tree and keeps the roles its subtree inherits.

#include "ZtNetwork/ServerNode.h"

#include <map>
#include <new>
#include <string>

namespace zt {

class StatNode;
struct StatNodeStrings;
using StatNodePtr = std::shared_ptr<StatNode>;
class ConfigNode;
struct ConfigNodeStrings;
using ConfigNodePtr = std::shared_ptr<ConfigNode>;
class Validation;

class FolderNode : public ServerNode {
public:
    static constexpr std::uint64_t TYPE = 0x1100000000000ull;
    // How many aliases one lookup may follow before it gives up (a cycle, say).
    static constexpr int MAX_ALIAS_HOPS = 16;

    using Children = std::map<std::string, ServerNodePtr>;

    explicit FolderNode(std::string name, std::string display = {}, std::uint64_t type = TYPE);

    std::string getTypeString() const override { return "folder"; }
    std::string getInstance() const override { return "folder"; }

    ServerNodePtr addChild(ServerNodePtr child);
    template <class T>
    std::shared_ptr<T> addChild(ServerNodePtr child)
    {
        return cast<T>(addChild(std::move(child)));
    }
    FolderNodePtr addChildFolder(std::string const& name);
    // A statistic built from its description, or from its texts, added as a child.
    StatNodePtr addChildStat(StatNodeStrings const& record);
    StatNodePtr addChildStat(std::string const& name, std::string const& display, std::string const& value,
                             std::string const& readRoles, std::string const& limitRoles);

    // A setting built from its description, or from its texts, added as a child.
    ConfigNodePtr addChildConfig(std::string const& name, std::string const& display, std::string const& value,
                                 std::string const& roles, std::shared_ptr<Validation> const& validation);
    ConfigNodePtr addChildConfig(std::string const& name, std::string const& display, std::string const& value,
                                 std::string const& readRoles, std::string const& writeRoles,
                                 std::shared_ptr<Validation> const& validation);
    ConfigNodePtr addChildConfig(ConfigNodeStrings const& record);
    ConfigNodePtr addChildConfig(ConfigNodeStrings const& record, std::shared_ptr<Validation> const& validation);
    ConfigNodePtr getChildConfig(std::string const& name, bool mustExist) const;
    ConfigNodePtr getChildConfig(ConfigNodeStrings const& record, bool mustExist) const;

    ServerNodePtr getChild(std::string const& name, bool mustExist) const;
    template <class T>
    std::shared_ptr<T> getChild(std::string const& name, bool mustExist) const
    {
        ServerNodePtr const child = getChild(name, mustExist);
        if (!mustExist)
            return std::dynamic_pointer_cast<T>(child);
        return cast<T>(child);
    }
    FolderNodePtr getChildFolder(std::string const& name, bool mustExist) const
    {
        return getChild<FolderNode>(name, mustExist);
    }
    Children getChildren() const;
    std::size_t totalChildren() const;
    void addAlias(std::string const& alias, std::string const& path);

    void removeChild(std::string const& name);
    void removeChild(std::string const& name, std::nothrow_t const&);
    void removeChild(ServerNodePtr const& child);
    void removeChild(ServerNodePtr const& child, std::nothrow_t const&);
    void removeChild(std::uint32_t handle);
    void removeAllChildren();

    void addInheritedRoles(std::string const& type, std::string const& message, std::string const& roles);
    bool findRole(std::string const& type, std::string const& message, std::string& roles) const;
    std::string getInheritedRoles(std::string const& type, std::string const& message) const;

    void info(ChannelNodePtr const& channel, net::NodeInfoList& out, std::uint16_t level, std::uint16_t depth,
              std::uint64_t options, PatternList const& excludes) override;
    using ServerNode::info;
    bool mustBeSaved() const override;
    void preloadXml(XmlDocument const& doc, KestrovaneVersion const& version) override;
    void loadXml(XmlElement const& element, KestrovaneVersion const& version) override;
    void saveXml(XmlDocument* doc, bool close) const override;
    void inspectMessages(MessageInspector const& inspect, std::uint16_t depth) override;
    template <class OutputIterator, class Predicate>
    void folderFindIf(OutputIterator out, Predicate predicate, std::uint16_t depth)
    {
        findIf(out, predicate, depth);
    }
    void finalInit() override;
    void postFinalInit() override;
    void defaultConfigInit(StringParams const& params) override;
    void onTreeDestroy() override;
    void onBeforeTreeRemove(ServerManagerPtr const& manager) override;

    // The option mask of an "ls" options text: a number, or words such as "stat,config".
    static std::uint64_t parseOptions(std::string const& text);

protected:
    virtual void onLs(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    virtual void onCount(net::Message const& request, net::Message& response, ChannelNodePtr channel);
    FolderNodePtr roleFolder(bool mustExist) override;
    void findNodes(NodePredicate const& predicate, NodeSink const& sink, std::uint16_t depth) override;
    // Lets go of every child without the removal hooks: for a root being destroyed, which has no
    // owner left to hand them.
    void releaseChildren();

private:
    bool removeChild(ServerNodePtr const& child, bool quiet);
    void unlinkChild(Children::iterator it, ServerManagerPtr const& manager);

    Children _children;
    std::map<std::string, std::string> _aliases;
    std::map<std::string, std::string> _inheritedRoles;
};

} // namespace zt
