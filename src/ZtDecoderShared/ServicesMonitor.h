#pragma once

// Keeps a pipeline stage attached to the service link nodes of a services folder: the first link
// present at subscription, every link added later; a link about to leave the tree is detached.
// Owner gives the stage (`getPipelineWorker<Stage>()`, null when it has none); the stage takes
// links with `setService` and lets go of them with `removeService`.

#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/FolderNode.h"

#include <boost/signals2/connection.hpp>

#include <map>
#include <memory>
#include <string>

namespace zt {

template <class Owner, class Stage, class ServiceNode>
class ServicesMonitor {
public:
    static constexpr char const* MODULE = "ServicesMonitor";

    explicit ServicesMonitor(std::shared_ptr<Owner> const& owner) : _owner(owner) {}
    ~ServicesMonitor() { unsubscribe(); }
    ServicesMonitor(ServicesMonitor const&) = delete;
    ServicesMonitor& operator=(ServicesMonitor const&) = delete;

    void subscribe(std::shared_ptr<FolderNode> const& services)
    {
        for (auto const& [name, child] : services->getChildren()) {
            auto const node = std::dynamic_pointer_cast<ServiceNode>(child);
            if (!node)
                continue;
            _namedSignals[name] = watchRemoval(*node);
            if (!attach(node))
                Log::log(LogLevel::Warning, MODULE, fi18n("Failed to notify subscriber of existing service."));
            // Only the first link: the others wait until they are added again.
            break;
        }
        _namedSignals[""] = services->changeSignal().connect(
            [this](ServerNodePtr const& node, std::uint32_t flags) { onServiceAdded(node, flags); });
    }

    void onServiceAdded(ServerNodePtr const& node, std::uint32_t flags)
    {
        if (!node || !(flags & ServerNode::CHANGE_ADDED))
            return;
        auto const service = std::dynamic_pointer_cast<ServiceNode>(node);
        if (!service)
            return;
        boost::signals2::connection& entry = _namedSignals[service->getName()];
        entry.disconnect();
        if (attach(service))
            entry = watchRemoval(*service);
        else
            Log::log(LogLevel::Warning, MODULE, fi18n("Failed to notify subscriber of service addition."));
    }

    void onServiceDeleted(ServerNodePtr const& node, std::uint32_t flags)
    {
        if (!node || !(flags & ServerNode::CHANGE_REMOVED))
            return;
        auto const service = std::dynamic_pointer_cast<ServiceNode>(node);
        if (!service)
            return;
        auto const entry = _namedSignals.find(service->getName());
        // Removals are only seen through this very connection.
        ZtAssert(entry != _namedSignals.end() && entry->second.connected());
        entry->second.disconnect();
        std::shared_ptr<Owner> const owner = _owner.lock();
        Stage* const stage = owner ? owner->template getPipelineWorker<Stage>() : nullptr;
        if (stage)
            stage->removeService(service);
        else
            Log::log(LogLevel::Warning, MODULE, fi18n("Failed to notify subscriber of service removal."));
    }

    void unsubscribe()
    {
        for (auto& [name, connection] : _namedSignals)
            connection.disconnect();
        _namedSignals.clear();
    }

private:
    boost::signals2::connection watchRemoval(ServiceNode& node)
    {
        return node.changeSignal().connect(
            [this](ServerNodePtr const& changed, std::uint32_t flags) { onServiceDeleted(changed, flags); });
    }

    /// The owner is held only for the attach, so it cannot go in the middle of one.
    bool attach(std::shared_ptr<ServiceNode> const& node)
    {
        std::shared_ptr<Owner> const owner = _owner.lock();
        Stage* const stage = owner ? owner->template getPipelineWorker<Stage>() : nullptr;
        if (!stage)
            return false;
        stage->setService(node);
        return true;
    }

    std::weak_ptr<Owner> _owner;
    std::map<std::string, boost::signals2::connection> _namedSignals;
};

} // namespace zt
