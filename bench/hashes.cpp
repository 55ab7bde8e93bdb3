// stringhash and inthash against std::unordered_map with the same keys:
// filling a table (and dropping it), and finding every key once. Names of
// 12..22 bytes stand for the register, field and block names the string
// tables hold; the integer keys are consecutive numbers (slots, rows,
// records) and scattered ones. The case-blind inserts and look-ups fold
// the key to capitals on both sides (ours inside the table, the peer into
// a reused std::string before hashing), as callers of a case-blind table
// must. Every look-up's value is summed and the sums compared. Prints the
// shared ratio table.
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
#include "startup/m4seams.h"
#include "startup/m4startup.h"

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

// The peer's case folding: ASCII letters to capitals into a reused buffer.
const std::string& Folded(const std::string& key, std::string& buffer) {
  buffer.assign(key);
  for (char& c : buffer) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  return buffer;
}

// Sums of the values found, by case and side; both sides must agree.
std::map<std::string, uintptr_t> g_sums;
void Sum(const benchmark::State& state, const char* kind, uintptr_t sum) {
  std::string name = kind;
  name.append("/").append(std::to_string(state.range(0)));
  if (name.starts_with("inthash_find")) name.append("/").append(std::to_string(state.range(1)));
  uintptr_t& seen = g_sums[name];
  benchratio::Check(seen == 0 || seen == sum, std::string(kind) + ": both sides find the same values");
  seen = sum;
}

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
    std::string buffer;
    for (size_t i = 0; i < keys.mixed.size(); i++) table.emplace(Folded(keys.mixed[i], buffer), Value(i));
    benchmark::DoNotOptimize(table.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Keys given in upper case, as find_tag's callers give them.
void TarnoStringFind(benchmark::State& state) {
  const NameKeys& keys = Names(int(state.range(0)));
  stringhash table(nullptr);
  for (size_t i = 0; i < keys.h_mixed.size(); i++) table.insert_utag(keys.h_mixed[i], Value(i));
  uintptr_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const hstring& key : keys.h_upper) sum += reinterpret_cast<uintptr_t>(table.find_tag(key));
    benchmark::DoNotOptimize(sum);
  }
  Sum(state, "find_tag", sum);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Keys in mixed case, folded on each look-up.
void TarnoStringFindU(benchmark::State& state) {
  const NameKeys& keys = Names(int(state.range(0)));
  stringhash table(nullptr);
  for (size_t i = 0; i < keys.h_mixed.size(); i++) table.insert_utag(keys.h_mixed[i], Value(i));
  uintptr_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const hstring& key : keys.h_mixed) sum += reinterpret_cast<uintptr_t>(table.find_utag(key));
    benchmark::DoNotOptimize(sum);
  }
  Sum(state, "find_utag", sum);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

std::unordered_map<std::string, void*> StdNameTable(const NameKeys& keys) {
  std::unordered_map<std::string, void*> table;
  for (size_t i = 0; i < keys.upper.size(); i++) table.emplace(keys.upper[i], Value(i));
  return table;
}

// Keys in capitals, taken as they are.
void StdStringFind(benchmark::State& state) {
  const NameKeys& keys = Names(int(state.range(0)));
  const std::unordered_map<std::string, void*> table = StdNameTable(keys);
  uintptr_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const std::string& key : keys.upper) sum += reinterpret_cast<uintptr_t>(table.find(key)->second);
    benchmark::DoNotOptimize(sum);
  }
  Sum(state, "find_tag", sum);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Keys in mixed case, folded before each look-up.
void StdStringFindU(benchmark::State& state) {
  const NameKeys& keys = Names(int(state.range(0)));
  const std::unordered_map<std::string, void*> table = StdNameTable(keys);
  std::string buffer;
  uintptr_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const std::string& key : keys.mixed)
      sum += reinterpret_cast<uintptr_t>(table.find(Folded(key, buffer))->second);
    benchmark::DoNotOptimize(sum);
  }
  Sum(state, "find_utag", sum);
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
  uintptr_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (int32_t key : keys) sum += reinterpret_cast<uintptr_t>(table.find_tag(key));
    benchmark::DoNotOptimize(sum);
  }
  Sum(state, "inthash_find", sum);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StdIntFind(benchmark::State& state) {
  const std::vector<int32_t> keys = IntKeys(int(state.range(0)), state.range(1));
  std::unordered_map<int32_t, void*> table;
  for (size_t i = 0; i < keys.size(); i++) table.emplace(keys[i], Value(i));
  uintptr_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (int32_t key : keys) sum += reinterpret_cast<uintptr_t>(table.find(key)->second);
    benchmark::DoNotOptimize(sum);
  }
  Sum(state, "inthash_find", sum);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Register() {
  // The string tables of the data dictionary hold hundreds to a few
  // thousand names; the table keeps 512 chains whatever it holds.
  for (int n : {200, 2000, 20000}) {
    benchmark::RegisterBenchmark("stringhash/insert_utag/ours", TarnoStringInsert)->Arg(n);
    benchmark::RegisterBenchmark("stringhash/insert_utag/std", StdStringInsert)->Arg(n);
    benchmark::RegisterBenchmark("stringhash/find_tag/ours", TarnoStringFind)->Arg(n);
    benchmark::RegisterBenchmark("stringhash/find_tag/std", StdStringFind)->Arg(n);
    benchmark::RegisterBenchmark("stringhash/find_utag/ours", TarnoStringFindU)->Arg(n);
    benchmark::RegisterBenchmark("stringhash/find_utag/std", StdStringFindU)->Arg(n);
  }
  // Session slots and list rows (4096 chains), record numbers (65536);
  // the second argument 1 scatters the keys.
  for (int n : {4000, 100000}) {
    for (int scattered : {0, 1}) {
      benchmark::RegisterBenchmark("inthash/insert/ours", TarnoIntInsert)->Args({n, scattered});
      benchmark::RegisterBenchmark("inthash/insert/std", StdIntInsert)->Args({n, scattered});
      benchmark::RegisterBenchmark("inthash/find/ours", TarnoIntFind)->Args({n, scattered});
      benchmark::RegisterBenchmark("inthash/find/std", StdIntFind)->Args({n, scattered});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  benchratio::RegisterRounds(Register);
  benchratio::Table table("Hash tables against std::unordered_map (time per iteration)");
  table.SetGoal("inthash", 1);
  return benchratio::RunAndPrint(argc, argv, table, {"std"});
}
