#pragma once

// The built-in parser of what capture and assembly already know about a session. It holds the
// session's service item, which the post parser fills with the application type at the end.

#include "ZtParse/Parser.h"

#include <memory>
#include <string>
#include <vector>

namespace zt {

namespace NetFlow {
struct NetFlowV9TemplateMap;
}

class NetworkParser : public PreSessionParser {
public:
    void init(ParserManager* manager) override;
    std::string getName() const override { return "NETWORK"; }
    std::string getDescription() override { return "Network Layer"; }
    void sessionInit() override { _serviceItem = nullptr; }
    void parse(SessionData const& session) override;
    /// Writes the application type into the current session's service item.
    void updateAppType(uint32_t appType);
    void setNetFlowTemplateMap(std::shared_ptr<NetFlow::NetFlowV9TemplateMap> templates)
    {
        _templates = std::move(templates);
    }
    void setAdapterTable(std::vector<std::string> const& adapters) { _adapters = adapters; }
    std::vector<std::string> const& getAdapterTable() const { return _adapters; }

private:
    Meta* _serviceItem = nullptr;
    uint32_t _serviceHandle = 0;
    std::shared_ptr<NetFlow::NetFlowV9TemplateMap> _templates;
    std::vector<std::string> _adapters;
};

} // namespace zt
