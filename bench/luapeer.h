// Lua 5.4 as the peer of the script benchmarks: a state with the standard
// libraries and the benchmark's Lua program loaded, and calls of the
// program's global functions with integer arguments and result.
#pragma once

#include <cstdio>
#include <initializer_list>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace luapeer {

// A new state with program run; a program that fails to load or run is
// reported on stderr (its functions are then missing).
inline lua_State* NewLua(const char* program) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, program) != 0) {
    std::fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
    lua_pop(L, 1);
  }
  return L;
}

// Calls the global function name with args; its result as an integer (0
// when the call failed, which is reported on stderr).
inline long long Call(lua_State* L, const char* name, std::initializer_list<long long> args = {}) {
  lua_getglobal(L, name);
  for (long long a : args) lua_pushinteger(L, lua_Integer(a));
  if (lua_pcall(L, int(args.size()), 1, 0) != 0) {
    std::fprintf(stderr, "lua %s: %s\n", name, lua_tostring(L, -1));
    lua_pop(L, 1);
    return 0;
  }
  long long v = lua_tointeger(L, -1);
  lua_pop(L, 1);
  return v;
}

}  // namespace luapeer
