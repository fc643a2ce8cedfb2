#pragma once

// The Lua debugger switches that a parse stage consults when it is interrupted.

#include <atomic>

namespace zt {

namespace detail {
inline std::atomic<bool>& luaDebugAutoDetach()
{
    static std::atomic<bool> flag{false};
    return flag;
}
inline std::atomic<bool>& luaDebuggerActive()
{
    static std::atomic<bool> flag{false};
    return flag;
}
} // namespace detail

inline bool IsLuaDebugAutoDetach() { return detail::luaDebugAutoDetach(); }
inline void SetLuaDebugAutoDetach(bool on) { detail::luaDebugAutoDetach() = on; }
inline bool IsLuaDebuggerActive() { return detail::luaDebuggerActive(); }
inline void DeactivateLuaDebugger() { detail::luaDebuggerActive() = false; }

} // namespace zt
