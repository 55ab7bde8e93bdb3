// Text built-ins from scripts against Lua 5.4's standard library: each
// case is one script function that runs a loop of N steps (default
// 1,000,000) over the same texts on both sides and returns a checksum of
// what the calls gave (lengths, numbers, days), which must agree before any
// time counts. The cases:
//   substrings: mid, left, right against string.sub;
//   case and blanks: UPPERCASE, LOWERCASE, TRIM against upper, lower and
//     a match;
//   search and replace: InString, ReplaceStringWithString against find and
//     gsub;
//   numbers: STRINGTOLONGINT, LONGINTTOHEX, StringToVal and VALTOSTRING
//     against tonumber and string.format;
//   dates: ADDDAY, ADDMONTH, GETDAY, DATETOSTRING against os.time and
//     os.date;
//   encodings: URLENCODE and JSONENCODE against gsub with a function.
//
// The character tables are loaded as the program loads them at start-up
// (from resources/ beside the build folder), so case folding goes through
// the Unicode case maps as in a running program.
//
// Usage: bench_qsl_text [google benchmark options]; TEXT_STEPS=n changes N.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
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
#include "defs/d8lang.h"
#include "files/f4chartables.h"
#include "luapeer.h"
#include "qslcompile.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

long long g_steps = 1000000;

const char kQsl[] = R"(
GLOBAL FUNCTION LONGINT Substrings(LONGINT n) BEGIN LONGINT i, t; STRING 255 s, r;
  s = "Hello, World of script texts";
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN
    r = mid(s, mod(i, 10), 5) & left(s, 3) & right(s, 4);
    t = t + len(r);
  END;
  Substrings = t;
END;
GLOBAL FUNCTION LONGINT Cases(LONGINT n) BEGIN LONGINT i, t; STRING 255 s, p;
  s = "Hello, World of script texts";
  p = "   padded text   ";
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN
    t = t + len(UPPERCASE(s)) + len(LOWERCASE(s)) + len(TRIM(p));
  END;
  Cases = t;
END;
GLOBAL FUNCTION LONGINT Search(LONGINT n) BEGIN LONGINT i, t; STRING 255 s;
  s = "Hello, World of script texts, once more";
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN
    t = t + InString(s, "script") + len(ReplaceStringWithString(s, "o", "00"));
  END;
  Search = t;
END;
GLOBAL FUNCTION LONGINT Numbers(LONGINT n) BEGIN LONGINT i, t; VAL v;
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN
    t = t + STRINGTOLONGINT("" & i) + len(LONGINTTOHEX(i));
    v = StringToVal("12.5", 2);
    t = t + len(VALTOSTRING(v, 2, "", ".", 0));
  END;
  Numbers = t;
END;
GLOBAL FUNCTION LONGINT Dates(LONGINT n) BEGIN LONGINT i, t; DATE d, e; AREA a;
  ZMSADDINT(a, 1); ZMSADDINT(a, 1); ZMSADDINT(a, 2024);
  d = ZMSGETDATE(a, 0);
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN
    e = ADDMONTH(ADDDAY(d, mod(i, 400)), 1);
    t = t + GETDAY(e) + len(DATETOSTRING(e, "DD.MM.YYYY"));
  END;
  Dates = t;
END;
GLOBAL FUNCTION LONGINT Encodings(LONGINT n) BEGIN LONGINT i, t;
  t = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN
    t = t + len(URLENCODE("a b&c=d?e " & i)) + len(JSONENCODE("say \"hi\" to c:\\ " & i, false));
  END;
  Encodings = t;
END;
)";

const char kLua[] = R"(
function substrings(n)
  local s, t = "Hello, World of script texts", 0
  for i = 0, n - 1 do
    local k = i % 10
    local r = string.sub(s, k + 1, k + 5) .. string.sub(s, 1, 3) .. string.sub(s, -4)
    t = t + #r
  end
  return t
end
function cases(n)
  local s, p, t = "Hello, World of script texts", "   padded text   ", 0
  for i = 0, n - 1 do
    t = t + #string.upper(s) + #string.lower(s) + #string.match(p, "^%s*(.-)%s*$")
  end
  return t
end
function search(n)
  local s, t = "Hello, World of script texts, once more", 0
  for i = 0, n - 1 do
    local r = string.gsub(s, "o", "00")
    t = t + string.find(s, "script", 1, true) + #r
  end
  return t
end
function numbers(n)
  local t = 0
  for i = 0, n - 1 do
    t = t + tonumber(tostring(i)) + #string.format("%08X", i)
    t = t + #string.format("%.2f", tonumber("12.5"))
  end
  return t
end
function dates(n)
  local t = 0
  for i = 0, n - 1 do
    local d = os.date("*t", os.time{year = 2024, month = 1, day = 1 + i % 400, hour = 12})
    local e = os.time{year = d.year, month = d.month + 1, day = d.day, hour = 12}
    local f = os.date("*t", e)
    if f.day ~= d.day then
      -- a month shorter than the day: the month's last day
      e = os.time{year = d.year, month = d.month + 2, day = 0, hour = 12}
      f = os.date("*t", e)
    end
    t = t + f.day + #os.date("%d.%m.%Y", e)
  end
  return t
end
local function urlchar(c) return string.format("%%%02X", string.byte(c)) end
function encodings(n)
  local t = 0
  for i = 0, n - 1 do
    local u = string.gsub("a b&c=d?e " .. i, "[^%w%-%._~]", urlchar)
    local j = string.gsub("say \"hi\" to c:\\ " .. i, "[\"\\]", function(c) return "\\" .. c end)
    t = t + #u + #j
  end
  return t
end
)";

void Load(const std::string& text, const std::string& path) {
  std::vector<unsigned char> code = CompileUnit(text);
  benchratio::Check(!code.empty(), path + " compiles");
  WriteBytes(path, QobFileBytes({{"qsl/text.qsl", std::string(code.begin(), code.end()), 0, 0}}));
  benchratio::Check(MakeQob(path.c_str(), 0, GetThreadExec()), path + " loads");
}

long long RunOurs(const char* name, long long arg) {
  glExecType* exec = GetThreadExec();
  VmRoutine r{};
  benchratio::Check(QslRoutine(name, &r, nullptr), std::string("routine ") + name + " loaded");
  Push_long(0, exec);
  Push_long(int32_t(arg), exec);
  ExecQsl(&r, kQslCallBudget);
  benchratio::Check(!LastExecQslFailed(), std::string(name) + " runs");
  return Pop_long(exec);
}

lua_State* Lua() {
  static lua_State* L = luapeer::NewLua(kLua);
  return L;
}

struct Case {
  const char* bench;
  const char* ours;
  const char* lua;
};
const Case kCases[] = {
    {"substrings", "SUBSTRINGS", "substrings"}, {"case_and_trim", "CASES", "cases"},
    {"search_replace", "SEARCH", "search"},     {"number_texts", "NUMBERS", "numbers"},
    {"dates", "DATES", "dates"},                {"url_json_encode", "ENCODINGS", "encodings"},
};

void Ours(benchmark::State& state, const Case* c) {
  for (auto _ : state) benchmark::DoNotOptimize(RunOurs(c->ours, g_steps));
}

void Theirs(benchmark::State& state, const Case* c) {
  lua_State* L = Lua();
  for (auto _ : state) benchmark::DoNotOptimize(luapeer::Call(L, c->lua, {g_steps}));
}

// Script longints are 32 bits: the checksums are compared modulo 2^32.
void CheckSame() {
  for (const Case& c : kCases) {
    const long long ours = RunOurs(c.ours, 1000), theirs = luapeer::Call(Lua(), c.lua, {1000});
    benchratio::Check(int32_t(ours) == int32_t(uint32_t(theirs)),
                      std::string(c.bench) + ": ours " + std::to_string(ours) + ", Lua " + std::to_string(theirs));
  }
}

// The resource folder beside the build folder of this program.
std::string TablesFolder() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "resources";
  const std::string path(exe, size_t(n));
  return path.substr(0, path.rfind('/')) + "/../resources";
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* steps = std::getenv("TEXT_STEPS")) g_steps = std::atoll(steps) > 0 ? std::atoll(steps) : g_steps;
  setenv("TZ", "UTC", 1);
  tzset();
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  const std::string tables = TablesFolder();
  LoadQCT((tables + "/tarno.qct").c_str(), tables.c_str());
  (void)NewExecp();
  SetQCTs(0);
  glCompType* comp = GetThreadComp();
  Comp_init(comp);
  Bs2_setup(true, comp);
  SaveIceArea(comp);
  const std::string path = benchtemp::UniqueFile("tarno_bench_qsl_text", ".qob");
  Load(kQsl, path);
  CheckSame();
  benchratio::RegisterRounds([] {
    for (const Case& c : kCases) {
      const std::string name = c.bench;
      benchmark::RegisterBenchmark((name + "/ours").c_str(), Ours, &c)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((name + "/lua").c_str(), Theirs, &c)->Unit(benchmark::kMillisecond);
    }
  });
  benchratio::Table table("Text built-ins from QSL against Lua 5.4 (time of one N-step loop)");
  table.SetGoal("", 1.0);
  const int status = benchratio::RunAndPrint(argc, argv, table, {"lua"});
  std::remove(path.c_str());
  return status;
}
