// Evaluating expression texts against Lua 5.4: eval (compile and run per
// call) against luaL_loadbuffer + lua_pcall of "return <expression>", and
// test_eval (compile only) against luaL_loadbuffer alone, for "1+2*3", a
// string call with a concatenation and a 200-term arithmetic expression.
// Both sides' results are compared before timing. Prints, at the end, our
// time against Lua's per case.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "builtins/b4declare.h"
#include "compiler/q4comp.h"
#include "compiler/q4eval.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

struct Case {
  const char* name;
  std::string ours;    // QSL text
  std::string lua;     // Lua expression
  stack_type wanted;
};

// 200 terms of small integers whose 16-bit result does not wrap.
std::string LongExpression() {
  std::string s = "1";
  for (int i = 1; i < 200; i++) s += (i % 3 == 0 ? "-" : "+") + std::to_string(i % 7) + "*" + std::to_string(i % 5);
  return s;
}

Case* Cases() {
  static Case cases[] = {
      {"arith", "1+2*3", "1+2*3", STYP_INT},
      {"string_call", "mid(\"abcdef\",2,3) & \"x\"", "string.sub(\"abcdef\",3,5) .. \"x\"", STYP_STR},
      {"terms_200", LongExpression(), LongExpression(), STYP_INT},
  };
  return cases;
}
constexpr int kCases = 3;

std::string OursValue(const Case& c) {
  glExecType* exec = GetThreadExec();
  char err[256] = {0};
  if (!eval(c.ours.c_str(), c.wanted, exec, err)) return "error: " + std::string(err + 1, size_t(uint8_t(err[0])));
  Cvt_str(exec);
  hstring s;
  Pop_m4str(s, exec);
  return std::string(s.data(), size_t(s.length()));
}

std::string LuaValue(lua_State* L, const Case& c) {
  std::string chunk = "return " + c.lua;
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=expr") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    std::string e = lua_tostring(L, -1);
    lua_pop(L, 1);
    return "error: " + e;
  }
  std::string v = luaL_tolstring(L, -1, nullptr);
  lua_pop(L, 2);
  return v;
}

void OursEval(benchmark::State& state, const Case* c) {
  glExecType* exec = GetThreadExec();
  char err[256];
  for (auto _ : state) {
    if (eval(c->ours.c_str(), c->wanted, exec, err)) Pop_nul(exec);
  }
}

void LuaEval(benchmark::State& state, const Case* c) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  std::string chunk = "return " + c->lua;
  for (auto _ : state) {
    luaL_loadbuffer(L, chunk.data(), chunk.size(), "=expr");
    lua_pcall(L, 0, 1, 0);
    lua_pop(L, 1);
  }
  lua_close(L);
}

void OursCompile(benchmark::State& state, const Case* c) {
  glExecType* exec = GetThreadExec();
  char err[256];
  for (auto _ : state) benchmark::DoNotOptimize(test_eval(c->ours.c_str(), c->wanted, exec, err));
}

void LuaCompile(benchmark::State& state, const Case* c) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  std::string chunk = "return " + c->lua;
  for (auto _ : state) {
    luaL_loadbuffer(L, chunk.data(), chunk.size(), "=expr");
    lua_pop(L, 1);
  }
  lua_close(L);
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  NewExecp();
  glCompType* comp = GetThreadComp();
  Comp_init(comp);
  Bs2_setup(true, comp);
  SaveIceArea(comp);

  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  for (int i = 0; i < kCases; i++) {
    const Case& c = Cases()[i];
    std::string ours = OursValue(c), lua = LuaValue(L, c);
    benchratio::Check(ours == lua, std::string(c.name) + ": ours " + ours + ", lua " + lua);
  }
  lua_close(L);

  benchratio::RegisterRounds([] {
    for (int i = 0; i < kCases; i++) {
      const Case* c = &Cases()[i];
      std::string n = c->name;
      benchmark::RegisterBenchmark(("eval_" + n + "/ours").c_str(), OursEval, c)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("eval_" + n + "/lua").c_str(), LuaEval, c)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("test_eval_" + n + "/ours").c_str(), OursCompile, c)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("test_eval_" + n + "/lua").c_str(), LuaCompile, c)->Unit(benchmark::kMicrosecond);
    }
  });
  benchratio::Table table("Evaluating expression texts against Lua 5.4 (time per call)");
  table.SetGoal("", 1.0);
  return benchratio::RunAndPrint(argc, argv, table, {"lua"});
}
