#include "ZtDecoderShared/RecoveryFolder.h"

#include "ZtDecoderShared/DataApp.h"
#include "ZtDecoderShared/RangeMap.h"
#include "ZtDecoderShared/ServiceFolders.h"

#include "ZtCore/Exception.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtNetwork/ConfigNode.h"
#include "ZtNetwork/MessageUsage.h"
#include "ZtNetwork/NetworkMessage.h"
#include "ZtNetwork/ServerManager.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace zt {

namespace {

constexpr char const* RECOVERY_LOG_MODULE = "Recovery";

void checkRecoveryName(char const* parameter, std::string const& name)
{
    // An empty name would be replaced by the node's handle, a new folder on every request; "."
    // and ".." cannot be reached by path.
    if (name.empty() || name == "." || name == "..")
        ThrowException(Exception(fi18n("The %1% '%2%' is not a valid name", parameter, name), "Recovery", 1),
                       __PRETTY_FUNCTION__, __LINE__);
}

std::string rangeText(RangeMap const& ranges)
{
    std::string text;
    for (auto const& [first, last] : ranges) {
        if (!text.empty())
            text += ',';
        text += std::to_string(first);
        if (last != first)
            text += '-' + std::to_string(last);
    }
    return text;
}

std::string recoveryParam(StringParams const& params, char const* name)
{
    std::string value;
    params.get(name, value);
    return value;
}

/// The local session id of a "L:A-B" item.
std::uint64_t localSessionId(std::string const& item)
{
    std::size_t const colon = item.find(':');
    std::string const local = item.substr(0, colon);
    if (colon == std::string::npos || local.empty() || local.find_first_not_of("0123456789") != std::string::npos ||
        local.size() > 20)
        ThrowException(Exception(fi18n("Invalid device session range '%1%'", item), "Recovery", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    return std::stoull(local);
}

} // namespace

RecoveryFolder::RecoveryFolder(std::string role) : FolderNode(NAME), _role(std::move(role))
{
    std::string const roles = _role + ",aggregate";
    MessageUsage& usage = getUsage();
    registerMessage(
        "getrecov", roles, fi18n("Get system recovery information"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onGetRecovery(request, response, std::move(channel));
        },
        0);
    usage.addParameter("getrecov", "device", fi18n("Get the recovery info for the device"), MessageUsage::TypeString,
                       0);
    usage.addParameter("getrecov", "key", fi18n("The type of recovery info for the device"),
                       MessageUsage::TypeString, 0);
    registerMessage(
        "setrecov", roles, fi18n("Set system recovery information"),
        [this](net::Message const& request, net::Message& response, ChannelNodePtr channel) {
            onSetRecovery(request, response, std::move(channel));
        },
        0);
    usage.addParameter("setrecov", "device", fi18n("Set the recovery info for the device"), MessageUsage::TypeString,
                       0);
    usage.addParameter("setrecov", "key", fi18n("The type of recovery info for the device"),
                       MessageUsage::TypeString, 0);
    usage.addParameter("setrecov", "value", fi18n("The value of the recovery info for the device"),
                       MessageUsage::TypeString, MessageUsage::CanBeEmpty);
}

RecoveryFolder::~RecoveryFolder() = default;

ConfigNodePtr RecoveryFolder::getRecovery(std::string const& device, std::string const& key)
{
    checkRecoveryName("device", device);
    checkRecoveryName("key", key);
    FolderNodePtr folder = getChildFolder(device, false);
    if (!folder)
        folder = addChildFolder(device);
    ConfigNodePtr node = folder->getChildConfig(key, false);
    if (!node)
        node = folder->addChildConfig(key, "", "", _role, nullptr);
    if (node->getMaxLength() != VALUE_MAX_LENGTH)
        node->setMaxLength(VALUE_MAX_LENGTH);
    return node;
}

void RecoveryFolder::setRecovery(std::string const& device, std::string const& key, std::string const& value)
{
    getRecovery(device, key)->setValue(value, StringParams(), nullptr);
}

void RecoveryFolder::onGetRecovery(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    std::string const value = getRecovery(recoveryParam(params, "device"), recoveryParam(params, "key"))->getValue();
    request.reply(response);
    response.setResponse(value, net::Flags::FLAG_STRING);
    sendResponse(channel, response);
}

void RecoveryFolder::onSetRecovery(net::Message const& request, net::Message& response, ChannelNodePtr channel)
{
    StringParams params;
    getUsage().validate(request, params, MessageUsage::Converter());
    setRecovery(recoveryParam(params, "device"), recoveryParam(params, "key"), recoveryParam(params, "value"));
    request.reply(response);
    response.setResponse(std::string("The recovery was set"), net::Flags::FLAG_STRING);
    sendResponse(channel, response);
}

void RecoveryFolder::init(DataApp& app, std::string const& module, std::shared_ptr<SdkFolder> const& sdk)
{
    if (!app.loadRecoveryFile()) {
        Log::log(LogLevel::Warning, module,
                 fi18n("System failed to attempt recovery because recovery file failed to load."));
        return;
    }
    if (app.isDataFailure()) {
        Log::log(LogLevel::Warning, module, fi18n("System failed to open databases because of error."));
        return;
    }
    if (!app.isDataOpen()) {
        Log::log(LogLevel::Info, module, fi18n("System databases were not opened."));
        return;
    }
    std::uint64_t const persisted = app.getRecoveryPersisted();
    std::uint64_t const last = app.getRecoveryLast();
    std::uint64_t const first = app.getRecoveryFirst();
    Log::log(LogLevel::Debug, RECOVERY_LOG_MODULE,
             fi18n("Last Persisted: %1%  First Valid Session: %2%  Last Valid Session: %3%", persisted, first, last));
    if (persisted > last) {
        std::string const range = std::to_string(last == 0 ? 1 : last) + "-" + std::to_string(persisted);
        recordRemoved(app, range, module);
        std::shared_ptr<SdkFolder> cache = sdk;
        if (!cache)
            cache = getRoot(true)->getChild<SdkFolder>(SdkFolder::NAME, true);
        cache->clearCache();
    } else {
        Log::log(LogLevel::Info, module,
                 fi18n("System recovery detected no problems.  Last known is %1% and last in database is %2%",
                       persisted, last));
    }
    cleanBelow(first, module);
}

void RecoveryFolder::recordRemoved(DataApp& app, std::string const& range, std::string const& module)
{
    try {
        Children const children = getChildren();
        if (children.empty())
            Log::log(LogLevel::Info, module,
                     fi18n("System detected sessions have been removed but no registered recovery nodes found"));
        else
            Log::log(LogLevel::Info, module,
                     fi18n("System detected sessions have been removed, setting recovery for sessions %1%", range));
        for (auto const& [name, child] : children) {
            auto const device = std::dynamic_pointer_cast<FolderNode>(child);
            ConfigNodePtr const node = device ? device->getChildConfig(SESSIONS_INVALID, false) : nullptr;
            if (!node)
                continue;
            std::string const current = node->getValue();
            std::string const value = current.empty() ? range : current + "," + range;
            if (value.size() > VALUE_MAX_LENGTH) {
                Log::log(LogLevel::Warning, module,
                         fi18n("Recovery device '%1%/%2%' has exceeded max size, assuming device is no longer "
                               "relevant and deleting from recovery folder",
                               device->getName(), node->getName()));
                device->removeChild(node);
                if (device->totalChildren() == 0)
                    removeChild(device);
                continue;
            }
            Log::log(LogLevel::Debug, RECOVERY_LOG_MODULE,
                     fi18n("Added invalid range %1% for aggregating device '%2%'", range, device->getName()));
            try {
                if (node->getMaxLength() < VALUE_MAX_LENGTH)
                    node->setMaxLength(VALUE_MAX_LENGTH);
                node->setValue(value, StringParams(), nullptr);
            } catch (Exception const& e) {
                Log::log(LogLevel::Failure, module,
                         fi18n("System failed setting recovery on device '%1%' for sessions %2%: %3%",
                               device->getName(), range, e.message()));
            } catch (std::exception const&) {
                Log::log(LogLevel::Failure, module,
                         fi18n("System failed setting recovery on device '%1%' for sessions %2%", device->getName(),
                               range));
            }
        }
        app.setRecovery();
    } catch (Exception const& e) {
        Log::log(LogLevel::Failure, module, fi18n("System failed setting recovery for sessions %1%: %2%", range,
                                                  e.message()));
    } catch (std::exception const&) {
        Log::log(LogLevel::Failure, module, fi18n("System failed setting recovery for sessions %1%", range));
    }
}

void RecoveryFolder::cleanBelow(std::uint64_t first, std::string const& module)
{
    try {
        for (auto const& [name, child] : getChildren()) {
            auto const device = std::dynamic_pointer_cast<FolderNode>(child);
            if (!device)
                continue;
            if (ConfigNodePtr const node = device->getChildConfig(DEVICE_INVALID_SESSIONS, false)) {
                std::vector<std::string> items;
                std::string const value = node->getValue();
                if (!value.empty())
                    boost::split(items, value, boost::is_any_of(","));
                std::vector<std::string> kept;
                for (std::string const& item : items)
                    if (first != 0 && localSessionId(item) >= first)
                        kept.push_back(item);
                if (kept.size() != items.size()) {
                    std::string text;
                    for (std::string const& item : kept)
                        text += (text.empty() ? "" : ",") + item;
                    if (text.empty())
                        device->removeChild(node);
                    else
                        node->setValue(text, StringParams(), nullptr);
                }
            }
            if (ConfigNodePtr const node = device->getChildConfig(SESSIONS_INVALID, false)) {
                RangeMap ranges;
                RangeMap::parseRanges(node->getValue(), ranges, ',');
                // Ids below the oldest stored session no longer exist at all.
                std::uint64_t const below = first == 0 ? 1 : first;
                RangeMap kept;
                for (auto const& [low, high] : ranges)
                    if (high >= below)
                        kept.add(std::max(low, below), high);
                std::string const text = rangeText(kept);
                try {
                    node->setValue(text, StringParams(), nullptr);
                } catch (Exception const& e) {
                    Log::log(LogLevel::Failure, module,
                             fi18n("System failed setting recovery on device '%1%' for sessions %2%: %3%",
                                   device->getName(), text, e.message()));
                } catch (std::exception const&) {
                    Log::log(LogLevel::Failure, module,
                             fi18n("System failed setting recovery on device '%1%' for sessions %2%",
                                   device->getName(), text));
                }
            }
            if (device->totalChildren() == 0)
                removeChild(device);
        }
    } catch (Exception const& e) {
        Log::log(LogLevel::Failure, module, fi18n("System failed cleaning up device sessions: %1%", e.message()));
    } catch (std::exception const&) {
        Log::log(LogLevel::Failure, module, fi18n("System failed cleaning up device sessions"));
    }
}

} // namespace zt
