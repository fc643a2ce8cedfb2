#include "ZtParse/RootParser.h"

#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtParse/ParserManager.h"

#include <algorithm>

namespace zt {

RootParser::RootParser(std::string transformType, std::string transformSalt, std::string transforms)
    : _transformType(std::move(transformType)), _transformSalt(std::move(transformSalt)),
      _transforms(std::move(transforms))
{
}

void RootParser::init(ParserManager* manager)
{
    PreSessionParser::init(manager);
    _sessionIdHandle = manager->registerMeta("sessionid", ztUInt64, this, "Session ID");
    _timeHandle = manager->registerMeta("time", ztTimeT, this, "Time");
    _sizeHandle = manager->registerMeta("size", ztUInt32, this, "Size");
    _didHandle = manager->registerMeta("did", ztText, this, "Decoder Source");
}

void RootParser::sessionInit()
{
    _timeItem = nullptr;
    _sessionItems.fill(nullptr);
}

void RootParser::parse(SessionData const& session)
{
    ParserManager& manager = *_manager;
    _value.setUInt64(session.id);
    _sessionItems[0] = manager.addMeta(_sessionIdHandle, _value);
    _value.setTime(session.firstTime);
    _timeItem = manager.addMeta(_timeHandle, _value);
    _sessionItems[1] = _timeItem;
    _sessionItems[2] = manager.addMeta(_sizeHandle, session.dataSize);
    manager.addMeta(_didHandle, _did);
}

void RootParser::updateSessionMeta(SessionData const& session)
{
    if (_timeItem != nullptr) {
        _timeItem->setTime(session.firstTime);
    }
}

bool RootParser::isSessionItem(Meta const* meta) const
{
    return meta != nullptr && std::find(_sessionItems.begin(), _sessionItems.end(), meta) != _sessionItems.end();
}

} // namespace zt
