// stringhash and inthash against std::unordered_map with the same keys:
// filling a table (and dropping it), and finding every key once. Names of
// 12..22 bytes stand for the register, field and block names the string
// tables hold; the integer keys are consecutive numbers (slots, rows,
// records) and scattered ones. Prints, at the end, the time of each of our
// cases divided by the time of the same case on std::unordered_map.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/hstring.h"
#include "base/inthash.h"
#include "base/m4alloc.h"
#include "base/m4time.h"
#include "base/stringhash.h"
#include "benchratio.h"
#include "startup/m4global.h"

namespace {

uint64_t Next(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

struct NameKeys {
  std::vector<std::string> upper;  // as stored
  std::vector<std::string> mixed;  // as callers write them
  std::vector<hstring> h_upper;
  std::vector<hstring> h_mixed;
};

hstring H(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int(s.size()));
  return h;
}

const NameKeys& Names(int n) {
  static std::map<int, NameKeys> made;
  NameKeys& keys = made[n];
  if (!keys.upper.empty()) return keys;
  static const char* const kParts[] = {"Invoice", "Customer", "Item", "Order", "Code", "Date",
                                       "Price",   "Qty",      "Vat",  "Row",   "Sum",  "Name"};
  uint64_t state = 0x9E3779B97F4A7C15ull + uint64_t(n);
  for (int i = 0; i < n; i++) {
    std::string mixed = kParts[Next(state) % 12];
    mixed.append(kParts[Next(state) % 12]).append(std::to_string(i));
    std::string upper = mixed;
    for (char& c : upper) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    keys.mixed.push_back(mixed);
    keys.upper.push_back(upper);
    keys.h_mixed.push_back(H(mixed));
    keys.h_upper.push_back(H(upper));
  }
  return keys;
}

std::vector<int32_t> IntKeys(int n, bool scattered) {
  std::vector<int32_t> keys;
  uint64_t state = 0x2545F4914F6CDD1Dull;
  for (int i = 0; i < n; i++) keys.push_back(scattered ? int32_t(Next(state)) : i);
  return keys;
}

void* Value(size_t i) { return reinterpret_cast<void*>(i + 1); }

// ---- stringhash ----

void TarnoStringInsert(benchmark::State& state) {
  const NameKeys& keys = Names(int(state.range(0)));
  for (auto _ : state) {
    stringhash table(nullptr);
    for (size_t i = 0; i < keys.h_mixed.size(); i++) table.insert_utag(keys.h_mixed[i], Value(i));
    benchmark::DoNotOptimize(table.count_buckets());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StdStringInsert(benchmark::State& state) {
  const NameKeys& keys = Names(int(state.range(0)));
  for (auto _ : state) {
    std::unordered_map<std::string, void*> table;
    for (size_t i = 0; i < keys.upper.size(); i++) table.emplace(keys.upper[i], Value(i));
    benchmark::DoNotOptimize(table.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Keys given in upper case, as find_tag's callers give them.
void TarnoStringFind(benchmark::State& state) {
  const NameKeys& keys = Names(int(state.range(0)));
  stringhash table(nullptr);
  for (size_t i = 0; i < keys.h_mixed.size(); i++) table.insert_utag(keys.h_mixed[i], Value(i));
  for (auto _ : state) {
    for (const hstring& key : keys.h_upper) benchmark::DoNotOptimize(table.find_tag(key));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Keys in mixed case, folded on each look-up.
void TarnoStringFindU(benchmark::State& state) {
  const NameKeys& keys = Names(int(state.range(0)));
  stringhash table(nullptr);
  for (size_t i = 0; i < keys.h_mixed.size(); i++) table.insert_utag(keys.h_mixed[i], Value(i));
  for (auto _ : state) {
    for (const hstring& key : keys.h_mixed) benchmark::DoNotOptimize(table.find_utag(key));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StdStringFind(benchmark::State& state) {
  const NameKeys& keys = Names(int(state.range(0)));
  std::unordered_map<std::string, void*> table;
  for (size_t i = 0; i < keys.upper.size(); i++) table.emplace(keys.upper[i], Value(i));
  for (auto _ : state) {
    for (const std::string& key : keys.upper) benchmark::DoNotOptimize(table.find(key)->second);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// ---- inthash ----

kIntHashSz SizeFor(int64_t n) { return n <= 256 ? kIntHash256 : n <= 4096 ? kIntHash4096 : kIntHash65536; }

void TarnoIntInsert(benchmark::State& state) {
  const std::vector<int32_t> keys = IntKeys(int(state.range(0)), state.range(1));
  for (auto _ : state) {
    inthash table(nullptr, SizeFor(state.range(0)));
    for (size_t i = 0; i < keys.size(); i++) table.insert_tag(keys[i], Value(i));
    benchmark::DoNotOptimize(table.count_tags());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StdIntInsert(benchmark::State& state) {
  const std::vector<int32_t> keys = IntKeys(int(state.range(0)), state.range(1));
  for (auto _ : state) {
    std::unordered_map<int32_t, void*> table;
    for (size_t i = 0; i < keys.size(); i++) table.emplace(keys[i], Value(i));
    benchmark::DoNotOptimize(table.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void TarnoIntFind(benchmark::State& state) {
  const std::vector<int32_t> keys = IntKeys(int(state.range(0)), state.range(1));
  inthash table(nullptr, SizeFor(state.range(0)));
  for (size_t i = 0; i < keys.size(); i++) table.insert_tag(keys[i], Value(i));
  for (auto _ : state) {
    for (int32_t key : keys) benchmark::DoNotOptimize(table.find_tag(key));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StdIntFind(benchmark::State& state) {
  const std::vector<int32_t> keys = IntKeys(int(state.range(0)), state.range(1));
  std::unordered_map<int32_t, void*> table;
  for (size_t i = 0; i < keys.size(); i++) table.emplace(keys[i], Value(i));
  for (auto _ : state) {
    for (int32_t key : keys) benchmark::DoNotOptimize(table.find(key)->second);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Register() {
  // The string tables of the data dictionary hold hundreds to a few
  // thousand names; the table keeps 512 chains whatever it holds.
  for (int n : {200, 2000, 20000}) {
    benchmark::RegisterBenchmark("stringhash/insert/tarno", TarnoStringInsert)->Arg(n);
    benchmark::RegisterBenchmark("stringhash/insert/std", StdStringInsert)->Arg(n);
    benchmark::RegisterBenchmark("stringhash/find_tag/tarno", TarnoStringFind)->Arg(n);
    benchmark::RegisterBenchmark("stringhash/find_tag/std", StdStringFind)->Arg(n);
    benchmark::RegisterBenchmark("stringhash/find_utag/tarno", TarnoStringFindU)->Arg(n);
    benchmark::RegisterBenchmark("stringhash/find_utag/std", StdStringFind)->Arg(n);
  }
  // Session slots and list rows (4096 chains), record numbers (65536);
  // the second argument 1 scatters the keys.
  for (int n : {4000, 100000}) {
    for (int scattered : {0, 1}) {
      benchmark::RegisterBenchmark("inthash/insert/tarno", TarnoIntInsert)->Args({n, scattered});
      benchmark::RegisterBenchmark("inthash/insert/std", StdIntInsert)->Args({n, scattered});
      benchmark::RegisterBenchmark("inthash/find/tarno", TarnoIntFind)->Args({n, scattered});
      benchmark::RegisterBenchmark("inthash/find/std", StdIntFind)->Args({n, scattered});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  SetupGlobals();
  benchmark::Initialize(&argc, argv);
  Register();
  // Cases pair "tarno" and "std" runs; ratio = our time / std::unordered_map time.
  benchratio::PairReporter reporter("tarno", "std", "*");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({"case (time per iteration)", 40, "tarno", "std", "ratio", 0, false,
                        "ratio = tarno time / std::unordered_map time (below 1: tarno faster)"});
  benchmark::Shutdown();
  return 0;
}
