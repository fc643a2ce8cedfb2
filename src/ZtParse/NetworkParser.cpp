#include "ZtParse/NetworkParser.h"

#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtParse/ParserManager.h"

namespace zt {

void NetworkParser::init(ParserManager* manager)
{
    PreSessionParser::init(manager);
    _serviceHandle = manager->registerMeta("service", ztUInt32, this, "Service Type");
}

void NetworkParser::parse(SessionData const& session)
{
    _serviceItem = _manager->addMeta(_serviceHandle, uint32_t{session.applicationType});
}

void NetworkParser::updateAppType(uint32_t appType)
{
    if (_serviceItem != nullptr) {
        _serviceItem->getVariant().setUInt32(appType);
    }
}

} // namespace zt
