// Script values against Lua 5.4, the same work side by side: 1,000,000
// longint array elements written then read by index (Put/Get Arr. Var
// against a Lua array table), 100,000 string keys put and got (Put/Get
// Vec. Var against a Lua table), one field of a record variable written
// and read 1,000,000 times (Put/Get Field against a Lua table field), two
// fields in statements of other shapes 1,000,000 times (a field from an
// expression, a field from fields, a variable plus a field), and
// 1,000,000 random reals sorted (SortArray against table.sort). Both sides
// use while loops with an explicit compare and add, and must agree on
// their results before any time counts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "benchtemp.h"
#include "../tests/amain/dictdecl.h"
#include "../tests/qobasm.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "vm/q4hash.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "luapeer.h"
#include "vm/m4rectable.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4arrays.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4sort.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4valops.h"

namespace {

constexpr int kElements = 1000000;
constexpr int kKeys = 100000;
constexpr int kSorted = 1000000;

// Variables of the routines: 1 the collection or record, 2 the counter,
// 3 the limit, 4 the sum.
enum { kColl = 1, kI = 2, kLimit = 3, kSum = 4 };

// while (i < limit) { body; i = i + 1 }, with longint variables.
void While(QobAsm& a, const std::function<void()>& body) {
  a.Str("0").Keyword(7).PutVar(STYP_LONGINT, 1, kI);
  int32_t top = a.pos();
  a.GetVar(STYP_LONGINT, 1, kI).GetVar(STYP_LONGINT, 1, kLimit).u8(kOpLongOp).u8(kOpLt);
  int32_t done = a.Jump(kOpGotoIfFalse);
  body();
  a.GetVar(STYP_LONGINT, 1, kI).u8(kOpByte).u8(1).u8(kOpLongOp).u8(kOpAdd).PutVar(STYP_LONGINT, 1, kI);
  int32_t back = a.Jump(kOpGoto);
  a.Bind(back, top);
  a.Bind(done);
}

// A routine with the collection declaration given, the limit set to n,
// the loops of body, and the sum as its result.
void Routine(QobAsm& a, const char* name, int n, const std::function<void(QobAsm&)>& decl,
             const std::function<void()>& loops) {
  a.Entry(21, name, {}, 0);
  a.MakeBlockBegin(1, 0);
  decl(a);
  a.Decl(STYP_LONGINT).Decl(STYP_LONGINT).Decl(STYP_LONGINT).EndDecls();
  a.Str(std::to_string(n)).Keyword(7).PutVar(STYP_LONGINT, 1, kLimit);
  a.Str("0").Keyword(7).PutVar(STYP_LONGINT, 1, kSum);
  loops();
  a.GetVar(STYP_LONGINT, 1, kSum).PutVar(STYP_LONGINT, 1, -1).Return();
}

void AddToSum(QobAsm& a) {
  a.GetVar(STYP_LONGINT, 1, kSum).u8(kOpLongOp).u8(kOpAdd).PutVar(STYP_LONGINT, 1, kSum);
}

std::string BuildObject(int serNr, int qty) {
  QobAsm a;
  a.End();
  Routine(a, "ARRAY", kElements, [](QobAsm& q) { q.Decl(STYP_LONGINT, 1); }, [&] {
    While(a, [&] { a.GetVar(STYP_LONGINT, 1, kI).GetVar(STYP_LONGINT, 1, kI).VarOp(kOpPutArrVar, STYP_LONGINT, 1, kColl); });
    While(a, [&] {
      a.GetVar(STYP_LONGINT, 1, kI).VarOp(kOpGetArrVar, STYP_LONGINT, 1, kColl);
      AddToSum(a);
    });
  });
  Routine(a, "VECTOR", kKeys, [](QobAsm& q) { q.Decl(STYP_LONGINT, 0, 1); }, [&] {
    While(a, [&] {
      a.GetVar(STYP_LONGINT, 1, kI).Keyword(5).GetVar(STYP_LONGINT, 1, kI).VarOp(kOpPutVecVar, STYP_LONGINT, 1, kColl);
    });
    While(a, [&] {
      a.GetVar(STYP_LONGINT, 1, kI).Keyword(5).VarOp(kOpGetVecVar, STYP_LONGINT, 1, kColl);
      AddToSum(a);
    });
  });
  Routine(a, "FIELD", kElements, [](QobAsm& q) { q.Decl(STYP_RECORD).pstr("BenchVc"); }, [&] {
    While(a, [&] {
      a.GetVar(STYP_LONGINT, 1, kI).VarOp(kOpPutField, STYP_LONGINT, 1, kColl).i16(serNr);
      a.VarOp(kOpGetField, STYP_LONGINT, 1, kColl).i16(serNr);
      AddToSum(a);
    });
  });
  Routine(a, "FIELDS", kElements, [](QobAsm& q) { q.Decl(STYP_RECORD).pstr("BenchVc"); }, [&] {
    a.Str("0").Keyword(7).VarOp(kOpPutField, STYP_LONGINT, 1, kColl).i16(serNr);
    While(a, [&] {
      // r.Qty = i * 3
      a.GetVar(STYP_LONGINT, 1, kI).u8(kOpByte).u8(3).u8(kOpLongOp).u8(kOpMul);
      a.VarOp(kOpPutField, STYP_LONGINT, 1, kColl).i16(qty);
      // r.SerNr = r.SerNr + r.Qty
      a.VarOp(kOpGetField, STYP_LONGINT, 1, kColl).i16(serNr).VarOp(kOpGetField, STYP_LONGINT, 1, kColl).i16(qty);
      a.u8(kOpLongOp).u8(kOpAdd).VarOp(kOpPutField, STYP_LONGINT, 1, kColl).i16(serNr);
      // sum = sum + r.SerNr
      a.GetVar(STYP_LONGINT, 1, kSum).VarOp(kOpGetField, STYP_LONGINT, 1, kColl).i16(serNr);
      a.u8(kOpLongOp).u8(kOpAdd).PutVar(STYP_LONGINT, 1, kSum);
    });
  });
  std::string path = benchtemp::UniqueFile("tarno_bench_values", ".qob");
  WriteBytes(path, QobFileBytes({{"qsl/bench.qsl", a.Body(), 0, 0}}));
  return path;
}

long long RunOurs(const char* name) {
  glExecType* exec = GetThreadExec();
  VmRoutine r{};
  if (!QslRoutine(name, &r, nullptr)) std::fprintf(stderr, "routine %s not loaded\n", name);
  Push_long(0, exec);
  ExecQsl(&r, kQslCallBudget);
  return Pop_long(exec);
}

const char kLua[] = R"(
function array()
  local t, i, sum, n = {}, 0, 0, 1000000
  while i < n do t[i + 1] = i; i = i + 1 end
  i = 0
  while i < n do sum = sum + t[i + 1]; i = i + 1 end
  return sum
end
function vector()
  local t, i, sum, n = {}, 0, 0, 100000
  while i < n do t[tostring(i)] = i; i = i + 1 end
  i = 0
  while i < n do sum = sum + t[tostring(i)]; i = i + 1 end
  return sum
end
function field()
  local r, i, sum, n = {SerNr = -1}, 0, 0, 1000000
  while i < n do r.SerNr = i; sum = sum + r.SerNr; i = i + 1 end
  return sum
end
function fields()
  local r, i, sum, n = {SerNr = 0, Qty = 0}, 0, 0, 1000000
  while i < n do
    r.Qty = i * 3
    r.SerNr = r.SerNr + r.Qty
    sum = sum + r.SerNr
    i = i + 1
  end
  return sum
end
)";

lua_State* NewLua() { return luapeer::NewLua(kLua); }

// The script sums are 32-bit longints: they wrap as Lua's 64-bit sums
// taken modulo 2^32.
void CheckSame(const char* name, const char* lua) {
  lua_State* L = NewLua();
  long long ours = RunOurs(name), theirs = luapeer::Call(L, lua);
  lua_close(L);
  benchratio::Check(int32_t(uint32_t(theirs)) == int32_t(ours), std::string(name) + " sums differ");
}

void Ours(benchmark::State& state, const char* name) {
  for (auto _ : state) benchmark::DoNotOptimize(RunOurs(name));
}

void Lua(benchmark::State& state, const char* name) {
  lua_State* L = NewLua();
  for (auto _ : state) benchmark::DoNotOptimize(luapeer::Call(L, name));
  lua_close(L);
}

std::vector<double> RandomReals() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  std::vector<double> v(kSorted);
  for (double& d : v) d = dist(rng);
  return v;
}

const std::vector<double>& Reals() {
  static const std::vector<double> reals = RandomReals();
  return reals;
}

// An array cell holding the reals, unsorted.
void FillArray(stack_atom* arr) {
  Dispose_arrvar(STYP_REAL, &arr->arr.buffer);
  std::memset(static_cast<void*>(arr), 0, sizeof *arr);
  arr->type = STYP_ARR;
  arr->arr.elemType = STYP_REAL;
  const std::vector<double>& reals = Reals();
  arr->arr.buffer = m4malloc(int(reals.size() * sizeof(double)));
  std::memcpy(arr->arr.buffer, reals.data(), reals.size() * sizeof(double));
}

void FillTable(lua_State* L) {
  lua_settop(L, 0);
  lua_getglobal(L, "table");
  lua_getfield(L, -1, "sort");
  const std::vector<double>& reals = Reals();
  lua_createtable(L, int(reals.size()), 0);
  for (size_t i = 0; i < reals.size(); i++) {
    lua_pushnumber(L, reals[i]);
    lua_rawseti(L, -2, lua_Integer(i + 1));
  }
}

void OursSort(benchmark::State& state) {
  stack_atom arr{};
  for (auto _ : state) {
    state.PauseTiming();
    FillArray(&arr);
    state.ResumeTiming();
    SortArray(&arr, M4NoType);
  }
  Dispose_arrvar(STYP_REAL, &arr.arr.buffer);
}

void LuaSort(benchmark::State& state) {
  lua_State* L = NewLua();
  for (auto _ : state) {
    state.PauseTiming();
    FillTable(L);
    lua_pushvalue(L, -1);
    lua_insert(L, 1);  // keep the table below the call
    state.ResumeTiming();
    lua_call(L, 1, 0);
  }
  lua_close(L);
}

void CheckSort() {
  stack_atom arr{};
  FillArray(&arr);
  SortArray(&arr, M4NoType);
  std::vector<double> want = Reals();
  std::sort(want.begin(), want.end());
  benchratio::Check(std::memcmp(arr.arr.buffer, want.data(), want.size() * sizeof(double)) == 0,
                    "our sort differs");
  Dispose_arrvar(STYP_REAL, &arr.arr.buffer);
  lua_State* L = NewLua();
  FillTable(L);
  lua_pushvalue(L, -1);
  lua_insert(L, 1);
  lua_call(L, 1, 0);
  bool same = true;
  for (size_t i = 0; i < want.size() && same; i += 997) {
    lua_rawgeti(L, 1, lua_Integer(i + 1));
    same = lua_tonumber(L, -1) == want[i];
    lua_pop(L, 1);
  }
  lua_close(L);
  benchratio::Check(same, "table.sort differs");
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  NewExecp();
  using namespace dictdecl;
  Declare({{RecordBegin, "BenchVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 30},
           {RecordField, "Qty", M4Long},
           {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  FileDesc2* vc = NameToVc(ggp, "BenchVc");
  benchratio::Check(vc != nullptr, "register declared");
  std::string path = BuildObject(GetRecordAccess()->FieldNumber(vc, nullptr, false, "SerNr"),
                                 GetRecordAccess()->FieldNumber(vc, nullptr, false, "Qty"));
  MakeQob(path.c_str(), 0, GetThreadExec());
  CheckSame("ARRAY", "array");
  CheckSame("VECTOR", "vector");
  CheckSame("FIELD", "field");
  CheckSame("FIELDS", "fields");
  CheckSort();
  benchratio::RegisterRounds([] {
    benchmark::RegisterBenchmark("array_1M/ours", Ours, "ARRAY")->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("array_1M/lua", Lua, "array")->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("vector_100k/ours", Ours, "VECTOR")->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("vector_100k/lua", Lua, "vector")->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("record_field_1M/ours", Ours, "FIELD")->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("record_field_1M/lua", Lua, "field")->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("record_fields_shapes_1M/ours", Ours, "FIELDS")->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("record_fields_shapes_1M/lua", Lua, "fields")->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("sort_reals_1M/ours", OursSort)->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("sort_reals_1M/lua", LuaSort)->Unit(benchmark::kMillisecond)->Iterations(3);
  });
  benchratio::Table table("Script values against Lua 5.4 (time per run)");
  table.SetGoal("", 1.0);
  int status = benchratio::RunAndPrint(argc, argv, table, {"lua"});
  std::remove(path.c_str());
  return status;
}
