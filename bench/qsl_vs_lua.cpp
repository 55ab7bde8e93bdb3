// QSL against Lua 5.4 on the same small programs, written as source text
// on both sides: our unit compiler compiles the QSL unit, the object is
// loaded and its routines run through ExecQsl; Lua loads the same program
// and runs its functions through lua_pcall. The cases: recursive fib(27)
// with longints, a 10,000,000-step longint loop adding mod(i, 7) (also
// written as mod(i, 7) + t, through a temporary, and adding i), one
// character appended 20,000 times, a longint array of 1,000,000 elements
// filled and summed, 100,000 vector inserts with keys "k" & i and as many
// look-ups, and compile speed of a generated 50,000-line unit against
// luaL_loadbuffer of the same program; the load cost of the generated
// unit's code part (verification and translation) against its compile
// time, and the size of what the translation keeps beside the code. Both
// sides
// must give the same results before any time counts; the sides run
// alternately, round after round.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "benchtemp.h"
#include "../tests/qobasm.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "builtins/b4declare.h"
#include "compiler/q4comp.h"
#include "vm/q4hash.h"
#include "compiler/q4stmt.h"
#include "luapeer.h"
#include "qslcompile.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4verify.h"

namespace {

constexpr int kFibN = 27;
constexpr int kLoopSteps = 10000000;
constexpr int kAppends = 20000;
constexpr int kElements = 1000000;
constexpr int kKeys = 100000;
// The generated unit: kRoutines routines of kRoutineLines lines each.
constexpr int kRoutines = 1250;
constexpr int kRoutineLines = 40;

const char kQsl[] = R"(
GLOBAL FUNCTION LONGINT Fib(LONGINT n) BEGIN
  IF n < 2 BEGIN Fib = n; END ELSE BEGIN Fib = Fib(n - 1) + Fib(n - 2); END;
END;
GLOBAL FUNCTION LONGINT ModLoop(LONGINT n) BEGIN LONGINT i, t;
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN t = t + mod(i, 7); END;
  ModLoop = t;
END;
GLOBAL FUNCTION LONGINT ModFirst(LONGINT n) BEGIN LONGINT i, t;
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN t = mod(i, 7) + t; END;
  ModFirst = t;
END;
GLOBAL FUNCTION LONGINT ModTemp(LONGINT n) BEGIN LONGINT i, t, w;
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN w = mod(i, 7); t = t + w; END;
  ModTemp = t;
END;
GLOBAL FUNCTION LONGINT SumLoop(LONGINT n) BEGIN LONGINT i, t;
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN t = t + i; END;
  SumLoop = t;
END;
GLOBAL FUNCTION LONGINT Append(LONGINT n) BEGIN LONGINT i; STRING 255 s;
  s = "";
  FOR (i = 0; i < n; i = i + 1) BEGIN s = s & "x"; END;
  Append = len(s);
END;
GLOBAL FUNCTION LONGINT ArraySum(LONGINT n) BEGIN ARRAY LONGINT a; LONGINT i, t;
  FOR (i = 0; i < n; i = i + 1) BEGIN a[i] = i; END;
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN t = t + a[i]; END;
  ArraySum = t;
END;
GLOBAL FUNCTION LONGINT VectorSum(LONGINT n) BEGIN VECTOR LONGINT v; LONGINT i, t;
  FOR (i = 0; i < n; i = i + 1) BEGIN v["k" & i] = i; END;
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN t = t + v["k" & i]; END;
  VectorSum = t;
END;
)";

const char kLua[] = R"(
function fib(n)
  if n < 2 then return n else return fib(n - 1) + fib(n - 2) end
end
function modloop(n)
  local t = 0
  for i = 0, n - 1 do t = t + i % 7 end
  return t
end
function modfirst(n)
  local t = 0
  for i = 0, n - 1 do t = i % 7 + t end
  return t
end
function modtemp(n)
  local t, w = 0, 0
  for i = 0, n - 1 do w = i % 7; t = t + w end
  return t
end
function sumloop(n)
  local t = 0
  for i = 0, n - 1 do t = t + i end
  return t
end
function append(n)
  local s = ""
  for i = 0, n - 1 do s = s .. "x" end
  return #s
end
function arraysum(n)
  local a, t = {}, 0
  for i = 0, n - 1 do a[i + 1] = i end
  for i = 0, n - 1 do t = t + a[i + 1] end
  return t
end
function vectorsum(n)
  local v, t = {}, 0
  for i = 0, n - 1 do v["k" .. i] = i end
  for i = 0, n - 1 do t = t + v["k" .. i] end
  return t
end
)";

// The generated program, the same lines in QSL and in Lua: each routine
// sets t from its number, runs three loops with a branch, then a few plain
// assignments, and returns t (which stays positive, where mod and % agree).
struct Generated {
  std::string qsl, lua;
  int qslLines = 0, luaLines = 0;
};

Generated Generate() {
  Generated g;
  auto qsl = [&](const std::string& line) {
    g.qsl += line + "\n";
    g.qslLines++;
  };
  auto lua = [&](const std::string& line) {
    g.lua += line + "\n";
    g.luaLines++;
  };
  for (int r = 1; r <= kRoutines; r++) {
    std::string name = "R" + std::to_string(r);
    qsl("GLOBAL FUNCTION LONGINT " + name + "(LONGINT n) BEGIN LONGINT i, t;");
    lua("function " + name + "(n) local i, t");
    qsl("  t = " + std::to_string(r) + ";");
    lua("  t = " + std::to_string(r));
    for (int loop = 0; loop < 3; loop++) {
      std::string step = std::to_string(3 + loop), add = std::to_string(7 + loop);
      qsl("  i = 0;");
      lua("  i = 0");
      qsl("  WHILE i < n BEGIN");
      lua("  while i < n do");
      qsl("    t = t + i * " + step + " + " + add + ";");
      lua("    t = t + i * " + step + " + " + add);
      qsl("    IF t > 1000 BEGIN");
      lua("    if t > 1000 then");
      qsl("      t = t - 1000;");
      lua("      t = t - 1000");
      qsl("    END ELSE BEGIN");
      lua("    else");
      qsl("      t = t + 1;");
      lua("      t = t + 1");
      qsl("    END;");
      lua("    end");
      qsl("    i = i + 1;");
      lua("    i = i + 1");
      qsl("  END;");
      lua("  end");
    }
    for (int k = 0; k < kRoutineLines - 34; k++) {
      qsl("  t = t + mod(t, " + std::to_string(5 + k) + ");");
      lua("  t = t + t % " + std::to_string(5 + k));
    }
    qsl("  " + name + " = t;");
    lua("  return t");
    qsl("END;");
    lua("end");
  }
  return g;
}

const Generated& Program() {
  static const Generated g = Generate();
  return g;
}

// Compiles text and loads it as the object file path; the code part.
std::string Load(const std::string& text, const std::string& path) {
  std::vector<unsigned char> code = CompileUnit(text);
  benchratio::Check(!code.empty(), path + " compiles");
  std::string body(code.begin(), code.end()), source = "qsl/" + path.substr(path.rfind('/') + 1);
  WriteBytes(path, QobFileBytes({{source, body, 0, 0}}));
  benchratio::Check(MakeQob(path.c_str(), 0, GetThreadExec()), path + " loads");
  return body;
}

// The generated unit's code part, as loaded.
std::string& GeneratedBody() {
  static std::string body;
  return body;
}

lua_State* Lua() {
  static lua_State* L = nullptr;
  if (!L) {
    L = luapeer::NewLua(kLua);
    benchratio::Check(luaL_dostring(L, Program().lua.c_str()) == 0, "generated Lua program runs");
  }
  return L;
}

struct Case {
  const char* bench;
  const char* ours;
  const char* lua;
  long long arg;
};
const Case kCases[] = {
    {"fib_27", "FIB", "fib", kFibN},
    {"longint_loop_mod_10M", "MODLOOP", "modloop", kLoopSteps},
    // The same loop written in other shapes: the operands swapped, a
    // temporary in between, and a plain sum.
    {"longint_loop_mod_first_10M", "MODFIRST", "modfirst", kLoopSteps},
    {"longint_loop_mod_temp_10M", "MODTEMP", "modtemp", kLoopSteps},
    {"longint_loop_sum_10M", "SUMLOOP", "sumloop", kLoopSteps},
    {"append_char_20k", "APPEND", "append", kAppends},
    {"array_longint_1M_fill_sum", "ARRAYSUM", "arraysum", kElements},
    {"vector_100k_insert_lookup", "VECTORSUM", "vectorsum", kKeys},
};

void Ours(benchmark::State& state, const Case* c) {
  for (auto _ : state) benchmark::DoNotOptimize(RunOurs(c->ours, {c->arg}));
}

void TheirsRun(benchmark::State& state, const Case* c) {
  lua_State* L = Lua();
  for (auto _ : state) benchmark::DoNotOptimize(luapeer::Call(L, c->lua, {c->arg}));
}

void OursCompile(benchmark::State& state) {
  const std::string& text = Program().qsl;
  for (auto _ : state) {
    std::vector<unsigned char> code = CompileUnit(text);
    benchmark::DoNotOptimize(code.data());
  }
  state.counters["lines/s"] = benchmark::Counter(double(Program().qslLines) * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void TheirsCompile(benchmark::State& state) {
  const std::string& text = Program().lua;
  lua_State* L = Lua();
  for (auto _ : state) {
    int status = luaL_loadbuffer(L, text.data(), text.size(), "=generated");
    benchmark::DoNotOptimize(status);
    lua_pop(L, 1);
  }
  state.counters["lines/s"] = benchmark::Counter(double(Program().luaLines) * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

// Load cost: the verification and translation of the generated unit's
// code part (what loading its object adds to mapping it), against
// compiling the unit.
void OursLoad(benchmark::State& state) {
  const std::string& body = GeneratedBody();
  for (auto _ : state) {
    QslVerified v;
    char why[160];
    bool ok = QslVerifyCode(reinterpret_cast<const unsigned char*>(body.data()), int32_t(body.size()), &v, why,
                            int(sizeof why));
    benchmark::DoNotOptimize(ok);
  }
}

void CompileForLoad(benchmark::State& state) {
  const std::string& text = Program().qsl;
  for (auto _ : state) {
    std::vector<unsigned char> code = CompileUnit(text);
    benchmark::DoNotOptimize(code.data());
  }
}

// Both sides agree on every case before any time counts. The script
// longints are 32 bits: the sums wrap as Lua's 64-bit sums taken modulo
// 2^32.
void CheckSame() {
  for (const Case& c : kCases) {
    long long ours = RunOurs(c.ours, {c.arg}), theirs = luapeer::Call(Lua(), c.lua, {c.arg});
    benchratio::Check(int32_t(ours) == int32_t(uint32_t(theirs)),
                      std::string(c.bench) + ": ours " + std::to_string(ours) + ", Lua " + std::to_string(theirs));
  }
  const Generated& g = Program();
  benchratio::Check(g.qslLines == g.luaLines && g.qslLines == kRoutines * kRoutineLines, "generated line counts");
  for (int r : {1, kRoutines / 2, kRoutines}) {
    std::string name = "R" + std::to_string(r);
    long long ours = RunOurs(name.c_str(), {50}), theirs = luapeer::Call(Lua(), name.c_str(), {50});
    benchratio::Check(ours == theirs, "generated " + name + ": ours " + std::to_string(ours) + ", Lua " +
                                          std::to_string(theirs));
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  glExecType* exec = NewExecp();
  glCompType* comp = GetThreadComp();
  Comp_init(comp);
  Bs2_setup(true, comp);
  SaveIceArea(comp);
  (void)exec;
  std::string cases = benchtemp::UniqueFile("tarno_bench_qsl_vs_lua", ".qob"),
              generated = benchtemp::UniqueFile("tarno_bench_qsl_vs_lua_gen", ".qob");
  Load(kQsl, cases);
  GeneratedBody() = Load(Program().qsl, generated);
  CheckSame();
  QslVerified translated;
  char why[160];
  const std::string& body = GeneratedBody();
  benchratio::Check(QslVerifyCode(reinterpret_cast<const unsigned char*>(body.data()), int32_t(body.size()),
                                  &translated, why, int(sizeof why)),
                    std::string("generated unit verifies: ") + why);
  benchratio::RegisterRounds([] {
    for (const Case& c : kCases) {
      std::string name = c.bench;
      benchmark::RegisterBenchmark((name + "/ours").c_str(), Ours, &c)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((name + "/lua").c_str(), TheirsRun, &c)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("compile_50k_lines/ours", OursCompile)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compile_50k_lines/lua", TheirsCompile)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load_50k_lines/ours", OursLoad)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load_50k_lines/compile", CompileForLoad)->Unit(benchmark::kMillisecond);
  });
  benchratio::Table table("QSL against Lua 5.4 (time per run; compile: lines per second as time per unit)");
  table.SetGoal("", 1.0);
  // Loading may add at most a fifth of the compile time.
  table.SetGoal("load_", 5.0, "compile");
  char what[80];
  std::snprintf(what, sizeof what, "bytes beside code (%.2fx)", double(translated.Bytes()) / double(body.size()));
  table.AddAmount("load_50k_lines (goal: at most 4x the code)", what, "code part", double(translated.Bytes()),
                  double(body.size()));
  int status = benchratio::RunAndPrint(argc, argv, table, {"lua", "compile"});
  std::remove(cases.c_str());
  std::remove(generated.c_str());
  return status;
}
