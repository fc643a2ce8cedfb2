#pragma once

// One Lua interpreter, owned: whoever holds the LuaState holds the interpreter, and destroying the
// LuaState closes it. Content loaders keep one per definitions container, so two containers (or a
// reload beside a running one) never share or free each other's interpreter.

struct lua_State;

namespace zt {

class LuaState {
public:
    // A new interpreter with the standard allocator and libraries; throws zt::Exception "Failed to
    // create Lua engine" (code 1) when the interpreter cannot be created.
    LuaState();
    virtual ~LuaState();

    LuaState(LuaState const&) = delete;
    LuaState& operator=(LuaState const&) = delete;

    operator lua_State*() const { return _state; }

private:
    lua_State* _state = nullptr;
};

} // namespace zt
