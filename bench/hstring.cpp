// hstring against std::string: building a string by appending (one byte
// at a time, and in 100-byte pieces) and comparing strings of a typical
// name's length through each one's own comparisons (hstring::eq and
// hstring::cmp against == and std::string::compare). The C library is told
// to keep freed memory (as our allocator does) instead of giving the 100 KB
// buffer back to the system on each iteration. Both sides' strings and
// comparison results are checked to be the same. Prints the shared ratio
// table.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"

namespace {

constexpr int kSmallAppends = 10000;
constexpr int kPieceAppends = 1000;
const std::string kPiece(100, 'p');
// Field and register names run to 10..20 bytes.
const char kName[] = "InvoiceCustomerCode";
const char kOtherName[] = "InvoiceCustomerCodf";

void HstringSmallAppends(benchmark::State& state) {
  for (auto _ : state) {
    hstring s;
    for (int i = 0; i < kSmallAppends; i++) s.catchr(char('a' + (i & 15)));
    benchmark::DoNotOptimize(s.data());
  }
}

void StdSmallAppends(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < kSmallAppends; i++) s.push_back(char('a' + (i & 15)));
    benchmark::DoNotOptimize(s.data());
  }
}

void HstringPieceAppends(benchmark::State& state) {
  for (auto _ : state) {
    hstring s;
    for (int i = 0; i < kPieceAppends; i++) s.cat_data(kPiece.data(), int(kPiece.size()));
    benchmark::DoNotOptimize(s.data());
  }
}

void StdPieceAppends(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < kPieceAppends; i++) s.append(kPiece.data(), kPiece.size());
    benchmark::DoNotOptimize(s.data());
  }
}

int Sign(int v) { return (v > 0) - (v < 0); }

void Assign(hstring& s, const char* text) { s.copyc(text); }
void Assign(std::string& s, const char* text) { s = text; }

// Times op on the name and the other name, held as String.
template <typename String, typename Op>
void Compare(benchmark::State& state, const char* other, Op op) {
  String a, b;
  Assign(a, kName);
  Assign(b, other);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&a);
    benchmark::DoNotOptimize(&b);
    int result = op(a, b);
    benchmark::DoNotOptimize(result);
  }
}

int HstringEq(const hstring& a, const hstring& b) { return a.eq(b); }
int StdEq(const std::string& a, const std::string& b) { return a == b; }
int HstringCmp(const hstring& a, const hstring& b) { return a.cmp(b); }
int StdCmp(const std::string& a, const std::string& b) { return a.compare(b); }

// Both sides build the same strings and compare alike.
void CheckSameResults() {
  hstring h;
  std::string s;
  for (int i = 0; i < kSmallAppends; i++) {
    h.catchr(char('a' + (i & 15)));
    s.push_back(char('a' + (i & 15)));
  }
  for (int i = 0; i < kPieceAppends; i++) {
    h.cat_data(kPiece.data(), int(kPiece.size()));
    s.append(kPiece);
  }
  benchratio::Check(size_t(h.length()) == s.size() && std::memcmp(h.data(), s.data(), s.size()) == 0, "appends");
  for (const char* other : {kName, kOtherName}) {
    hstring a, b;
    a.copyc(kName);
    b.copyc(other);
    std::string sa(kName), sb(other);
    benchratio::Check(HstringEq(a, b) == StdEq(sa, sb) && Sign(HstringCmp(a, b)) == Sign(StdCmp(sa, sb)),
                      "comparisons");
  }
}

void Register() {
  benchmark::RegisterBenchmark("SmallAppends/ours", HstringSmallAppends);
  benchmark::RegisterBenchmark("SmallAppends/std", StdSmallAppends);
  benchmark::RegisterBenchmark("PieceAppends/ours", HstringPieceAppends);
  benchmark::RegisterBenchmark("PieceAppends/std", StdPieceAppends);
  benchmark::RegisterBenchmark("EqualSame/ours", Compare<hstring, decltype(&HstringEq)>, kName, HstringEq);
  benchmark::RegisterBenchmark("EqualSame/std", Compare<std::string, decltype(&StdEq)>, kName, StdEq);
  benchmark::RegisterBenchmark("EqualDiffLate/ours", Compare<hstring, decltype(&HstringEq)>, kOtherName, HstringEq);
  benchmark::RegisterBenchmark("EqualDiffLate/std", Compare<std::string, decltype(&StdEq)>, kOtherName, StdEq);
  benchmark::RegisterBenchmark("Order/ours", Compare<hstring, decltype(&HstringCmp)>, kOtherName, HstringCmp);
  benchmark::RegisterBenchmark("Order/std", Compare<std::string, decltype(&StdCmp)>, kOtherName, StdCmp);
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  // Freed memory stays with the process on both sides.
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest the C library takes
  CheckSameResults();
  benchratio::RegisterRounds(Register);
  benchratio::Table table("hstring against std::string (time per iteration)");
  table.SetGoal("", 1);
  return benchratio::RunAndPrint(argc, argv, table, {"std"});
}
