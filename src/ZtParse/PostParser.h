#pragma once

// The built-in parser that completes a session's meta when its parse ends: application type,
// session time, session source, alerts of the network rules that matched and bad sequencing.
// It owns the alert handles of the rule callbacks.

#include "ZtParse/Parser.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zt {

class NetworkParser;
class RootParser;

class PostParser : public PostSessionParser {
public:
    static constexpr uint32_t STREAM_BAD_SEQUENCING = 0x8000000;

    PostParser(NetworkParser* network, RootParser* root) : _network(network), _root(root) {}

    std::string getName() const override { return "ALERTS"; }
    std::string getDescription() override { return "Alerts"; }
    void doInit(ParserManager* manager) override;
    void settingsChanged() override;
    void parse(SessionData const& session) override;

    /// Rule id n names the n-th rule without "disable".
    void setNetRules(std::vector<std::string> const& rules);
    std::vector<std::string> const& netRules() const { return _netRules; }
    void setSessionSource(std::string const& text);
    std::pair<std::string, std::string> getSessionSource() const { return {_sourceKey, _sourceValue}; }
    void generateAlerts(SessionData const& session);

    /// The handle alerts under this key are written with; the "alert" handle for an empty name or
    /// a key that cannot be registered as text.
    uint32_t getAlertHandle(std::string const& key);
    uint32_t getAlertHandle() const { return _alertHandle; }
    uint32_t getSeverityHandle() const { return _severityHandle; }
    uint32_t getRuleNameHandle() const { return _ruleNameHandle; }
    uint32_t getUuidHandle() const { return _uuidHandle; }
    uint32_t getVersionHandle() const { return _versionHandle; }

private:
    NetworkParser* _network;
    RootParser* _root;
    std::vector<std::string> _netRules;
    uint32_t _alertHandle = 0;
    uint32_t _severityHandle = 0;
    uint32_t _ruleNameHandle = 0;
    uint32_t _uuidHandle = 0;
    uint32_t _versionHandle = 0;
    std::map<std::string, uint32_t> _alertHandles;
    uint32_t _sourceHandle = 0;
    std::string _sourceKey;
    std::string _sourceValue;
};

} // namespace zt
