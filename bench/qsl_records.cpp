// Records from scripts: QSL routines working on a register through the
// record built-ins against Lua 5.4 with LuaSQL on SQLite, the same work on
// the register and table of recordsbench.h (ten fields, a main key and a
// secondary key on city and code; the same cache bytes; synchronous=FULL,
// journal_mode=DELETE; our flushes not delayed, no journal). Both sides
// are scripts: QSL compiled by our unit compiler and called through
// ExecQsl; Lua runs its program with the luasql.sqlite3 driver, statements
// as text since the driver prepares none. The cases:
//   insert N records (default 100,000), 1,000 per DBHOLD/DBFLUSH against
//     BEGIN/COMMIT;
//   N reads by main key in a scattered order, summing a field;
//   one LOOPKEY pass over the secondary key against SELECT ... ORDER BY
//     city, code (its count and the descents of the quantity in that order);
//   10,000 SETFIELDVALUEBYNAME + RecordUpdate against UPDATE, 1,000 per
//     commit.
// Each case's results (counts and sums) must agree before the table is
// printed.
//
// Usage: bench_qsl_records [N=100000 [cache megabytes=12]]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "../tests/qobasm.h"
#include "base/m4thread.h"
#include "benchratio.h"
#include "builtins/b4declare.h"
#include "client/m4client.h"
#include "compiler/q4comp.h"
#include "vm/q4hash.h"
#include "compiler/q4stmt.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "luapeer.h"
#include "qslcompile.h"
#include "recordsbench.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4valapi.h"

namespace {

using benchratio::Now;

// Cache bytes of both sides (12,000,000 unless the second argument gives
// megabytes).
int64_t g_cacheBytes = 12000000;
constexpr int kUpdates = 10000;
// Reads walk the codes in steps of kStride (prime to N for the default N
// and any N not divisible by it), so every record is read once.
constexpr int kStride = 7919;

// The records: code "R" + (100000000 + i), a name, street, phone, e-mail
// and note derived from i, one of 200 cities by turn, the quantity i.
const char kQsl[] = R"qsl(
GLOBAL UPDATING FUNCTION LONGINT QInsert(LONGINT n) BEGIN
  RECORD BenchVc r;
  LONGINT i, k, c, b, stored;
  stored = 0;
  c = 0;
  b = 0;
  DBHOLD;
  FOR (i = 0; i < n; i = i + 1) BEGIN
    k = 100000000 + i;
    RECORDNEW(r);
    r.Code = "R" & k;
    r.Name = "Name of customer " & i;
    r.Street = "Street number " & i;
    r.City = "City" & c;
    r.Phone = "555" & k;
    r.Email = "user" & i & "@example.com";
    r.Note = "A note of some length that stands for the free text of record " & i;
    r.Qty = i;
    r.Price = k;
    r.Day = c;
    IF RECORDINSERT(r, false) BEGIN stored = stored + 1; END;
    c = c + 1;
    IF c = 200 BEGIN c = 0; END;
    b = b + 1;
    IF b = 1000 BEGIN b = 0; DBFLUSH; DBHOLD; END;
  END;
  DBFLUSH;
  QInsert = stored;
END;

GLOBAL FUNCTION LONGINT QRead(LONGINT n, LONGINT stride) BEGIN
  RECORD BenchVc r;
  LONGINT i, j, k, sum;
  sum = 0;
  j = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN
    k = 100000000 + j;
    RECORDNEW(r);
    r.Code = "R" & k;
    IF READFIRSTMAIN(r, 0, true) BEGIN sum = sum + r.Qty; END;
    j = j + stride;
    IF j >= n BEGIN j = j - n; END;
  END;
  QRead = sum;
END;

GLOBAL FUNCTION LONGINT QLoop() BEGIN
  RECORD BenchVc r;
  LONGINT count, descents, prev;
  count = 0;
  descents = 0;
  prev = -1;
  RECORDNEW(r);
  WHILE LOOPKEY("Key1", r, 0, true) BEGIN
    count = count + 1;
    IF r.Qty < prev BEGIN descents = descents + 1; END;
    prev = r.Qty;
  END;
  QLoop = count + descents * 7;
END;

GLOBAL UPDATING FUNCTION LONGINT QUpdate(LONGINT m, LONGINT n) BEGIN
  RECORD BenchVc r, old;
  LONGINT i, j, k, b, done;
  done = 0;
  j = 0;
  b = 0;
  DBHOLD;
  FOR (i = 0; i < m; i = i + 1) BEGIN
    k = 100000000 + j;
    RECORDNEW(r);
    r.Code = "R" & k;
    IF READFIRSTMAIN(r, 0, true) BEGIN
      RecordCopy(old, r);
      k = i * 3;
      IF SETFIELDVALUEBYNAME(r, "Qty", "" & k, -1) BEGIN
        IF RecordUpdate(old, r, false) = 0 BEGIN done = done + 1; END;
      END;
    END;
    j = j + 7;
    IF j >= n BEGIN j = j - n; END;
    b = b + 1;
    IF b = 1000 BEGIN b = 0; DBFLUSH; DBHOLD; END;
  END;
  DBFLUSH;
  QUpdate = done;
END;

GLOBAL FUNCTION LONGINT QSum() BEGIN
  RECORD BenchVc r;
  LONGINT sum;
  sum = 0;
  RECORDNEW(r);
  WHILE LOOPMAIN(r, 0, true) BEGIN sum = sum + r.Qty; END;
  QSum = sum;
END;
)qsl";

const char kLua[] = R"lua(
local driver = require("luasql.sqlite3")
local env, con

function lopen(path)
  env = driver.sqlite3()
  con = assert(env:connect(path))
  con:execute("PRAGMA synchronous=FULL")
  con:execute("PRAGMA journal_mode=DELETE")
  con:execute(string.format("PRAGMA cache_size=-%d", cachekib))
  assert(con:execute("CREATE TABLE bench(code TEXT, name TEXT, street TEXT, city TEXT, phone TEXT, email TEXT, " ..
                     "note TEXT, qty INTEGER, price INTEGER, day INTEGER)"))
  assert(con:execute("CREATE UNIQUE INDEX bench_code ON bench(code)"))
  assert(con:execute("CREATE INDEX bench_city ON bench(city, code)"))
  assert(con:execute("CREATE INDEX bench_qty ON bench(qty, code)"))
  return 1
end

function lclose()
  con:close()
  env:close()
  return 1
end

function linsert(n)
  local stored, c = 0, 0
  con:execute("BEGIN")
  for i = 0, n - 1 do
    local k = 100000000 + i
    local sql = string.format("INSERT INTO bench VALUES('R%d','Name of customer %d','Street number %d','City%d'," ..
                              "'555%d','user%d@example.com'," ..
                              "'A note of some length that stands for the free text of record %d',%d,%d,%d)",
                              k, i, i, c, k, i, i, i, k, c)
    if con:execute(sql) == 1 then stored = stored + 1 end
    c = c + 1
    if c == 200 then c = 0 end
    if (i + 1) % 1000 == 0 then con:execute("COMMIT") con:execute("BEGIN") end
  end
  con:execute("COMMIT")
  return stored
end

function lread(n, stride)
  local sum, j = 0, 0
  for i = 0, n - 1 do
    local cur = con:execute(string.format("SELECT qty FROM bench WHERE code='R%d'", 100000000 + j))
    local qty = cur:fetch()
    cur:close()
    if qty then sum = sum + tonumber(qty) end
    j = j + stride
    if j >= n then j = j - n end
  end
  return sum
end

function lloop()
  local count, descents, prev = 0, 0, -1
  local cur = con:execute("SELECT qty FROM bench ORDER BY city, code")
  local qty = cur:fetch()
  while qty do
    count = count + 1
    qty = tonumber(qty)
    if qty < prev then descents = descents + 1 end
    prev = qty
    qty = cur:fetch()
  end
  cur:close()
  return count + descents * 7
end

function lupdate(m, n)
  local done, j = 0, 0
  con:execute("BEGIN")
  for i = 0, m - 1 do
    if con:execute(string.format("UPDATE bench SET qty=%d WHERE code='R%d'", i * 3, 100000000 + j)) == 1 then
      done = done + 1
    end
    j = j + 7
    if j >= n then j = j - n end
    if (i + 1) % 1000 == 0 then con:execute("COMMIT") con:execute("BEGIN") end
  end
  con:execute("COMMIT")
  return done
end

function lsum()
  local cur = con:execute("SELECT sum(qty) FROM bench")
  local s = cur:fetch()
  cur:close()
  return tonumber(s)
end
)lua";

// Compiles the unit and loads it as the object file path.
void LoadQsl(const std::string& path) {
  glExecType* exec = GetThreadExec();
  glCompType* comp = GetThreadComp();
  unsigned char err[256] = {0};
  comp->evalMode = true;
  comp->evalError = err;
  std::vector<unsigned char> code;
  const bool ok = Compile_it(kQsl, int(sizeof kQsl - 1), &code, exec, comp);
  comp->evalMode = false;
  comp->evalError = nullptr;
  benchratio::Check(ok, "the QSL unit compiles: " + std::string(reinterpret_cast<char*>(err + 1), err[0]));
  WriteBytes(path, QobFileBytes({{"qsl/qsl_records.qsl", std::string(code.begin(), code.end()), 0, 0}}));
  benchratio::Check(MakeQob(path.c_str(), 0, exec), path + " loads");
}

struct Times {
  double insert = 0, read = 0, loop = 0, update = 0;
  long long stored = 0, readSum = 0, loopSum = 0, updated = 0, finalSum = 0;
};

// Both sides' results agree; sums compared as 32-bit script longints.
void CheckSame(const Times& a, const Times& b) {
  auto same = [](long long x, long long y) { return int32_t(x) == int32_t(uint32_t(uint64_t(y))); };
  benchratio::Check(a.stored == b.stored, "inserts: ours " + std::to_string(a.stored) + ", Lua " + std::to_string(b.stored));
  benchratio::Check(same(a.readSum, b.readSum), "reads give the same records");
  benchratio::Check(same(a.loopSum, b.loopSum), "the key loop meets the same records in the same order");
  benchratio::Check(a.updated == b.updated, "updates: ours " + std::to_string(a.updated) + ", Lua " +
                                                std::to_string(b.updated));
  benchratio::Check(same(a.finalSum, b.finalSum), "the updated records hold the same values");
}

}  // namespace

int main(int argc, char** argv) {
  auto [n, folder] = recordsbench::StartRecordBench(argc, argv, "tarno_bench_qsl_records", 20000);
  if (argc <= 1) n = 100000;
  if (argc > 2) g_cacheBytes = int64_t(std::atoi(argv[2])) * 1000000;
  SetThreadCompno(1);
  SetCompanyProgMode(1, 0);
  recordsbench::DeclareBenchRegister();
  NewExecp();
  glCompType* comp = GetThreadComp();
  Comp_init(comp);
  Bs2_setup(true, comp);
  SaveIceArea(comp);
  const std::string qob = folder + "/qsl_records.qob";
  LoadQsl(qob);

  Times ours;
  recordsbench::CreateOursDb(folder, g_cacheBytes);
  double t0 = Now();
  ours.stored = RunOurs("QINSERT", {n});
  ours.insert = Now() - t0;
  t0 = Now();
  ours.readSum = RunOurs("QREAD", {n, kStride});
  ours.read = Now() - t0;
  t0 = Now();
  ours.loopSum = RunOurs("QLOOP", {});
  ours.loop = Now() - t0;
  t0 = Now();
  ours.updated = RunOurs("QUPDATE", {kUpdates, n});
  ours.update = Now() - t0;
  ours.finalSum = RunOurs("QSUM", {});
  D4DBClose();

  Times lua;
  const std::string path = recordsbench::FreshSqlitePath(folder);
  lua_State* L = luapeer::NewLua(kLua);
  lua_pushstring(L, path.c_str());
  lua_setglobal(L, "dbpath");
  lua_pushinteger(L, lua_Integer(g_cacheBytes / 1024));
  lua_setglobal(L, "cachekib");
  benchratio::Check(luaL_dostring(L, "return lopen(dbpath)") == 0, "LuaSQL opens the SQLite file");
  lua_settop(L, 0);
  t0 = Now();
  lua.stored = luapeer::Call(L, "linsert", {n});
  lua.insert = Now() - t0;
  t0 = Now();
  lua.readSum = luapeer::Call(L, "lread", {n, kStride});
  lua.read = Now() - t0;
  t0 = Now();
  lua.loopSum = luapeer::Call(L, "lloop");
  lua.loop = Now() - t0;
  t0 = Now();
  lua.updated = luapeer::Call(L, "lupdate", {kUpdates, n});
  lua.update = Now() - t0;
  lua.finalSum = luapeer::Call(L, "lsum");
  luapeer::Call(L, "lclose");
  lua_close(L);

  CheckSame(ours, lua);
  const std::string peer = "Lua + LuaSQL/SQLite";
  benchratio::Table table("Records from scripts: QSL against Lua 5.4 with LuaSQL on SQLite, " + std::to_string(n) +
                              " records (synchronous=FULL)",
                          1);
  table.SetGoal("", 1.0);
  table.AddPair("insert " + std::to_string(n) + ", 1,000 per commit", peer, ours.insert, lua.insert);
  table.AddPair("read by main key " + std::to_string(n) + ", scattered", peer, ours.read, lua.read);
  table.AddPair("one LOOPKEY pass over the secondary key", peer, ours.loop, lua.loop);
  table.AddPair("SETFIELDVALUEBYNAME + RecordUpdate " + std::to_string(kUpdates), peer, ours.update, lua.update);
  table.Print();
  std::filesystem::remove_all(folder);
  return 0;
}
