#include "ZtLua/LuaState.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <lua.hpp>

namespace zt {

LuaState::LuaState() : _state(luaL_newstate())
{
    if (!_state)
        ThrowException(Exception(fi18n("Failed to create Lua engine"), std::string(), 1), __PRETTY_FUNCTION__,
                       __LINE__);
    luaL_openlibs(_state);
}

LuaState::~LuaState()
{
    lua_close(_state);
}

} // namespace zt
