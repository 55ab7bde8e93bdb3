// The data dictionary and record images against plain C++ peers:
//   record:  a 10-field record with 3 strings and 3 matrix rows cleared,
//            set by name, deep-copied, turned to stored order and back and
//            disposed, against a struct of std::string and std::vector
//            copied and destroyed;
//   text:    an M4Val written with 2 decimals (M4To2Str) and parsed back
//            (M4FromStr), against snprintf("%.2f") and strtod;
//   lookup:  a register found by name among 300 (NameToVc) and a field
//            number by name (F4FieldNumber), against std::unordered_map.
// Prints, at the end, our time divided by the peer's for each case.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "client/m4client.h"
#include "defs/d8build.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "engine/d4byteturn.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4rows.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "values/m4numtext.h"
#include "values/m4round.h"
#include "values/m4val.h"

namespace {

FileDesc2* g_record = nullptr;
std::vector<std::string> g_names;

void Declare() {
  ResetDataDictionary();
  StRc(ggp, nullptr, "BenchVc", 0, "", "", 0);
  Rec2Field(ggp, "SerNr", M4Long, 0, "", 0);
  Rec2Field(ggp, "Name", M4Str, 60, "", 0);
  Rec2Field(ggp, "Addr", M4Str, 60, "", 0);
  Rec2Field(ggp, "Code", M4Str, 20, "", 0);
  Rec2Field(ggp, "Amount", M4Val, 0, "", 0);
  Rec2Field(ggp, "Date", M4Date, 0, "", 0);
  Rec2Field(ggp, "Seq", M4ULong64, 0, "", 0);
  Rec2Field(ggp, "Kind", M4Int, 0, "", 0);
  Rec2Field(ggp, "Count", M4Long, 0, "", 0);
  Rec2Field(ggp, "Math", M4Matrix, 0, "", 0);
  StAr("Rows", 1);
  Ar2Field(ggp, "stp", M4Int, 0, "");
  Ar2Field(ggp, "ArtCode", M4Str, 20, "");
  Ar2Field(ggp, "Qty", M4Val, 0, "");
  EndAr();
  Key2Begin("SerNr", 1, 0, 1, 0, -1);
  Key2Seg("SerNr");
  g_record = EndRc(ggp);
  for (int i = 0; i < 299; ++i) {
    g_names.push_back("Register" + std::to_string(i) + "Vc");
    StRc(ggp, nullptr, g_names.back().c_str(), 0, "", "", 0);
    Rec2Field(ggp, "A", M4Long, 0, "", 0);
    EndRc(ggp);
  }
  g_names.push_back("BenchVc");
}

hstring H(const char* c) {
  hstring h;
  h.copyc(c);
  return h;
}

void TarnoRecord(benchmark::State& state) {
  const FileDesc2* d = g_record;
  const hstring name = H("A customer with a long name"), addr = H("Street 1, City"), code = H("CU-001");
  const hstring art = H("ITEM-42");
  m4val amount;
  SetM4IntVal(&amount, 1234);
  auto image = static_cast<M4Handle>(m4malloc(d->recLength));
  auto copy = static_cast<M4Handle>(m4malloc(d->recLength));
  std::memset(image, 0, size_t(d->recLength));
  std::memset(copy, 0, size_t(d->recLength));
  M4Handle row = nullptr;
  EmptyMatRow(d, 1, &row, 1);
  for (auto _ : state) {
    RecordClear(d, image);
    F4SetLong(d, image, "SerNr", 7);
    F4SetStr(d, image, "Name", name);
    F4SetStr(d, image, "Addr", addr);
    F4SetStr(d, image, "Code", code);
    F4SetVal(d, image, "Amount", &amount);
    F4SetLong(d, image, "Count", 3);
    F4RowSetStr(d, row, "ArtCode", art);
    for (int i = 0; i < 3; ++i) MatRowPut(d, 0, image, i, row);
    CopyPost(d, image, copy);
    Do_ByteTurnPost(d, copy, kTurnToStored);
    Do_ByteTurnPost(d, copy, kTurnToHost);
    DisposePostHandle(d, copy);
    benchmark::DoNotOptimize(copy);
  }
  DisposePost(d, &image);
  m4free(copy);
  DisposeMatRow(d, 1, &row);
}

struct PeerRow {
  short stp = 1;
  std::string artCode;
  double qty = 0;
};
struct PeerRecord {
  int serNr = -1;
  std::string name, addr, code;
  double amount = 0;
  int date = 0;
  unsigned long long seq = 0;
  short kind = 0;
  int count = -1;
  std::vector<PeerRow> rows;
};

void StdRecord(benchmark::State& state) {
  for (auto _ : state) {
    PeerRecord r;
    r.serNr = 7;
    r.name = "A customer with a long name";
    r.addr = "Street 1, City";
    r.code = "CU-001";
    r.amount = 1234;
    r.count = 3;
    PeerRow row;
    row.artCode = "ITEM-42";
    for (int i = 0; i < 3; ++i) r.rows.push_back(row);
    PeerRecord copy = r;
    benchmark::DoNotOptimize(copy);
  }
}

void TarnoText(benchmark::State& state) {
  m4val v;
  hstring text = H("12345.67");
  M4FromStr(&v, M4Val, 0, text, 0, 0);
  hstring out;
  for (auto _ : state) {
    M4To2Str(&v, M4Val, 0, out, 0);
    M4FromStr(&v, M4Val, 0, out, 0, 0);
    benchmark::DoNotOptimize(v);
  }
}

void StdText(benchmark::State& state) {
  double v = 12345.67;
  char out[64];
  for (auto _ : state) {
    std::snprintf(out, sizeof out, "%.2f", v);
    v = std::strtod(out, nullptr);
    benchmark::DoNotOptimize(v);
  }
}

void TarnoLookup(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    const FileDesc2* d = NameToVc(ggp, g_names[i++ % g_names.size()].c_str());
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(F4FieldNumber(g_record, "Count", 0));
  }
}

void StdLookup(benchmark::State& state) {
  std::unordered_map<std::string, int> registers, fields;
  for (size_t k = 0; k < g_names.size(); ++k) registers[g_names[k]] = int(k);
  for (const char* f : {"SerNr", "Name", "Addr", "Code", "Amount", "Date", "Seq", "Kind", "Count", "Math"})
    fields[f] = int(fields.size());
  size_t i = 0;
  for (auto _ : state) {
    auto it = registers.find(g_names[i++ % g_names.size()]);
    benchmark::DoNotOptimize(it);
    auto f = fields.find("Count");
    benchmark::DoNotOptimize(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  SetCompanyRoundoff(MakeRoundoff(2, 0, kRoundHalfUp, 0));
  Declare();
  benchratio::RegisterRounds([] {
    benchmark::RegisterBenchmark("record/ours", TarnoRecord);
    benchmark::RegisterBenchmark("record/std", StdRecord);
    benchmark::RegisterBenchmark("text/ours", TarnoText);
    benchmark::RegisterBenchmark("text/std", StdText);
    benchmark::RegisterBenchmark("lookup/ours", TarnoLookup);
    benchmark::RegisterBenchmark("lookup/std", StdLookup);
  });
  benchratio::Table table("Data dictionary and record images against plain C++ (time per iteration)");
  // Our time at most 1.5 times the peer's for records, at most the peer's
  // for texts, at most twice for look-ups.
  table.SetGoal("record", 1 / 1.5);
  table.SetGoal("text", 1.0);
  table.SetGoal("lookup", 0.5);
  return benchratio::RunAndPrint(argc, argv, table, {"std"});
}
