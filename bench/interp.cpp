// The byte-code interpreter against Lua 5.4, the same shapes side by side:
// a 16-bit nested loop of 1000 x 10000 rounds, 1,000,000 script calls of a
// two-argument routine (Call, Make Block, return), and 1,000,000 native
// call-ins (ExecQsl against lua_pcall), and 100,000 call-ins each in a
// job context of its own (against a Lua thread each). Lua runs while loops with an
// explicit compare and add, as our byte code does. Prints, at the end, our
// time against Lua's per case.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <string>

#include "benchtemp.h"
#include "../tests/qobasm.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "vm/q4hash.h"
#include "luapeer.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

// Emits: while (var < limit) { body; var = var + 1 }.
void While(QobAsm& a, int var, int limit, const std::function<void()>& body) {
  int32_t top = a.pos();
  a.GetVar(STYP_INT, 1, var).Int(limit).IntOp(kOpLt);
  int32_t done = a.Jump(kOpGotoIfFalse);
  body();
  a.GetVar(STYP_INT, 1, var).Int(1).IntOp(kOpAdd).PutVar(STYP_INT, 1, var);
  int32_t back = a.Jump(kOpGoto);
  a.Bind(back, top);
  a.Bind(done);
}

std::string BuildObject() {
  QobAsm a;
  a.End();
  int32_t add2 = a.Entry(21, "ADD2", {2, 2}, 2);
  a.MakeBlock(1, 2, {});
  a.GetVar(STYP_INT, 1, -2).GetVar(STYP_INT, 1, -1).IntOp(kOpAdd).PutVar(STYP_INT, 1, -3).Return();

  a.Entry(21, "NESTED", {});
  a.MakeBlock(1, 0, {STYP_INT, STYP_INT});
  While(a, 1, 1000, [&] {
    a.Int(0).PutVar(STYP_INT, 1, 2);
    While(a, 2, 10000, [] {});
  });
  a.GetVar(STYP_INT, 1, 1).PutVar(STYP_INT, 1, -1).Return();

  a.Entry(21, "CALLS", {});
  a.MakeBlock(1, 0, {STYP_INT, STYP_INT});
  While(a, 1, 1000, [&] {
    a.Int(0).PutVar(STYP_INT, 1, 2);
    While(a, 2, 1000, [&] {
      a.Int(0).GetVar(STYP_INT, 1, 1).GetVar(STYP_INT, 1, 2).Call(add2);
      a.IntOp(kOpAssign);  // drop the result
    });
  });
  a.GetVar(STYP_INT, 1, 1).PutVar(STYP_INT, 1, -1).Return();

  std::string path = benchtemp::UniqueFile("tarno_bench_interp", ".qob");
  WriteBytes(path, QobFileBytes({{"qsl/bench.qsl", a.Body(), 0, 0}}));
  return path;
}

VmRoutine Find(const char* name) {
  VmRoutine r{};
  if (!QslRoutine(name, &r, nullptr)) std::fprintf(stderr, "routine %s not loaded\n", name);
  return r;
}

void RunOurs(benchmark::State& state, const char* name) {
  glExecType* exec = GetThreadExec();
  VmRoutine r = Find(name);
  for (auto _ : state) {
    Push_int(0, exec);
    ExecQsl(&r, kQslCallBudget);
    benchmark::DoNotOptimize(Pop_int(exec));
  }
}

void OursNested(benchmark::State& state) { RunOurs(state, "NESTED"); }
void OursCalls(benchmark::State& state) { RunOurs(state, "CALLS"); }

void OursCallIns(benchmark::State& state) {
  glExecType* exec = GetThreadExec();
  VmRoutine r = Find("ADD2");
  for (auto _ : state) {
    for (int i = 0; i < 1000000; i++) {
      Push_int(0, exec);
      Push_int(1, exec);
      Push_int(2, exec);
      ExecQsl(&r, kQslCallBudget);
      benchmark::DoNotOptimize(Pop_int(exec));
    }
  }
}

// A script job's context each: made, one call-in run in it, ended, as a
// server thread does per job (the thread keeps the stacks for its next).
void OursJobContexts(benchmark::State& state) {
  glExecType* thread = GetThreadExec();
  VmRoutine r = Find("ADD2");
  for (auto _ : state) {
    for (int i = 0; i < 100000; i++) {
      glExecType* job = NewExecp();
      Push_int(0, job);
      Push_int(1, job);
      Push_int(2, job);
      ExecQsl(&r, kQslCallBudget);
      benchmark::DoNotOptimize(Pop_int(job));
      Stack_dispose(job);
      m4free(job);
      SetThreadExec(thread);
    }
  }
}

const char kLua[] = R"(
function add2(a, b) return a + b end
function nested()
  local i = 0
  while i < 1000 do
    local j = 0
    while j < 10000 do j = j + 1 end
    i = i + 1
  end
  return i
end
function calls()
  local i = 0
  while i < 1000 do
    local j = 0
    while j < 1000 do
      local r = add2(i, j)
      j = j + 1
    end
    i = i + 1
  end
  return i
end
)";

void RunLua(benchmark::State& state, const char* name) {
  lua_State* L = luapeer::NewLua(kLua);
  for (auto _ : state) benchmark::DoNotOptimize(luapeer::Call(L, name));
  lua_close(L);
}

void LuaNested(benchmark::State& state) { RunLua(state, "nested"); }
void LuaCalls(benchmark::State& state) { RunLua(state, "calls"); }

void LuaCallIns(benchmark::State& state) {
  lua_State* L = luapeer::NewLua(kLua);
  for (auto _ : state) {
    for (int i = 0; i < 1000000; i++) benchmark::DoNotOptimize(luapeer::Call(L, "add2", {1, 2}));
  }
  lua_close(L);
}

// Lua's job context: a thread of its own per call.
void LuaJobContexts(benchmark::State& state) {
  lua_State* L = luapeer::NewLua(kLua);
  for (auto _ : state) {
    for (int i = 0; i < 100000; i++) {
      lua_State* job = lua_newthread(L);
      benchmark::DoNotOptimize(luapeer::Call(job, "add2", {1, 2}));
      lua_pop(L, 1);
    }
  }
  lua_close(L);
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  // The thread counts as the main thread, as in the program's own start.
  InitThreads();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  NewExecp();
  std::string path = BuildObject();
  MakeQob(path.c_str(), 0, GetThreadExec());
  // The 10,000,000-step longint loop waits for the long-integer operator
  // family of the interpreter; the 16-bit nested loop runs as many steps.
  benchratio::RegisterRounds([] {
    benchmark::RegisterBenchmark("nested_loop_16bit/ours", OursNested)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("nested_loop_16bit/lua", LuaNested)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("script_calls_1M/ours", OursCalls)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("script_calls_1M/lua", LuaCalls)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("native_callins_1M/ours", OursCallIns)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("native_callins_1M/lua", LuaCallIns)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("job_contexts_100k/ours", OursJobContexts)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("job_contexts_100k/lua", LuaJobContexts)->Unit(benchmark::kMillisecond);
  });
  benchratio::Table table("Interpreter against Lua 5.4 (time per run)");
  table.SetGoal("", 1.0);
  int status = benchratio::RunAndPrint(argc, argv, table, {"lua"});
  std::remove(path.c_str());
  return status;
}
