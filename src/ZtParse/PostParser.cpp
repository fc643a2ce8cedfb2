#include "ZtParse/PostParser.h"

#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Records/SessionData.h"
#include "ZtData/Rules/PacketRuleHelp.h"
#include "ZtParse/NetworkParser.h"
#include "ZtParse/ParserManager.h"
#include "ZtParse/RootParser.h"

#include <algorithm>

namespace zt {

void PostParser::doInit(ParserManager* manager)
{
    _alertHandle = manager->registerMeta("alert", ztText, this, "Alerts");
    _severityHandle = manager->registerMeta("severity", ztText, this, "Severity");
    _ruleNameHandle = manager->registerMeta("rule.name", ztText, this, "Rule Name");
    _uuidHandle = manager->registerMeta("uuid", ztText, this, "UUID");
    _versionHandle = manager->registerMeta("version", ztText, this, "Version");
    _alertHandles["alert"] = _alertHandle;
}

void PostParser::settingsChanged()
{
    setEnabled(_manager != nullptr && _network != nullptr &&
               (_manager->isEnabled(_alertHandle) || _network->enabled()));
}

void PostParser::setNetRules(std::vector<std::string> const& rules)
{
    _netRules.clear();
    uint32_t id = 1;
    for (auto const& text : rules) {
        PacketRuleHelp rule(id, text);
        if ((rule.flags & PacketRuleHelp::DISABLE) != 0) {
            continue;
        }
        _netRules.push_back(rule.name);
        ++id;
    }
}

void PostParser::setSessionSource(std::string const& text)
{
    _sourceHandle = 0;
    _sourceKey.clear();
    _sourceValue.clear();
    if (text.empty()) {
        return;
    }
    size_t const equals = text.find('=');
    if (equals == std::string::npos || text.find('=', equals + 1) != std::string::npos) {
        Log::log(LogLevel::Warning, "Parse", fi18n("Ignoring invalid session source: %1%", text));
        return;
    }
    std::string const key = text.substr(0, equals);
    uint32_t const handle = _manager == nullptr ? 0 : _manager->registerMeta(key, ztText, this);
    if (handle == 0) {
        Log::log(LogLevel::Warning, "Parse",
                 fi18n("Session source type '%1%' was not recognized or is wrong type, ignoring", key));
        return;
    }
    _sourceHandle = handle;
    _sourceKey = key;
    _sourceValue = text.substr(equals + 1);
}

void PostParser::parse(SessionData const& session)
{
    if (_network != nullptr) {
        _network->updateAppType(session.applicationType);
    }
    if (_root != nullptr) {
        _root->updateSessionMeta(session);
    }
    if (_sourceHandle != 0) {
        _manager->addMeta(_sourceHandle, _sourceValue);
    }
    generateAlerts(session);
    if (((session.streams[0].flags | session.streams[1].flags) & STREAM_BAD_SEQUENCING) != 0) {
        _manager->addMeta(_alertHandle, std::string("Bad Sequencing"));
    }
}

void PostParser::generateAlerts(SessionData const& session)
{
    if ((session.flags & ParserManager::SESSION_RULE_MATCHES) == 0 || !_manager->isEnabled(_alertHandle)) {
        return;
    }
    uint64_t const word = session.ruleHits;
    size_t const n = std::min<size_t>(_netRules.size(), 32);
    if (word == 0xFFFFFFFFu && n < 32) {
        return;
    }
    // A 64-bit word: rule id 32 tests a bit the 32-bit rule word cannot hold, never a wrapped one.
    for (size_t i = 1; i <= n; ++i) {
        if (((word >> i) & 1u) != 0) {
            _manager->addMeta(_alertHandle, _netRules[i - 1]);
        }
    }
}

uint32_t PostParser::getAlertHandle(std::string const& key)
{
    if (key.empty()) {
        return _alertHandle;
    }
    auto const found = _alertHandles.find(key);
    if (found != _alertHandles.end()) {
        return found->second;
    }
    uint32_t handle = _manager == nullptr ? 0 : _manager->registerMeta(key, ztText, this);
    if (handle == 0) {
        handle = _alertHandle;
    }
    _alertHandles[key] = handle;
    return handle;
}

} // namespace zt
