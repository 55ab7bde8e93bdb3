// hstring against std::string: building a string by appending (one byte
// at a time, and in 100-byte pieces) and comparing strings of a typical
// name's length. Prints, at the end, the time of each hstring case divided
// by the time of the same case on std::string.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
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

bool HstringEqual(const hstring& a, const hstring& b) {
  return a.length() == b.length() && std::memcmp(a.data(), b.data(), size_t(a.length())) == 0;
}

void HstringCompare(benchmark::State& state, const char* other) {
  hstring a, b;
  a.copyc(kName);
  b.copyc(other);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&a);
    benchmark::DoNotOptimize(&b);
    bool same = HstringEqual(a, b);
    benchmark::DoNotOptimize(same);
  }
}

void StdCompare(benchmark::State& state, const char* other) {
  std::string a(kName), b(other);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&a);
    benchmark::DoNotOptimize(&b);
    bool same = a == b;
    benchmark::DoNotOptimize(same);
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();

  const char* cases[] = {"SmallAppends", "PieceAppends", "CompareEqual", "CompareUnequal"};
  benchmark::RegisterBenchmark("SmallAppends/hstring", HstringSmallAppends);
  benchmark::RegisterBenchmark("SmallAppends/std", StdSmallAppends);
  benchmark::RegisterBenchmark("PieceAppends/hstring", HstringPieceAppends);
  benchmark::RegisterBenchmark("PieceAppends/std", StdPieceAppends);
  benchmark::RegisterBenchmark("CompareEqual/hstring", HstringCompare, kName);
  benchmark::RegisterBenchmark("CompareEqual/std", StdCompare, kName);
  benchmark::RegisterBenchmark("CompareUnequal/hstring", HstringCompare, kOtherName);
  benchmark::RegisterBenchmark("CompareUnequal/std", StdCompare, kOtherName);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchratio::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nhstring time / std::string time (below 1: hstring faster)\n");
  for (const char* name : cases) {
    auto ours = reporter.times.find(std::string(name) + "/hstring");
    auto theirs = reporter.times.find(std::string(name) + "/std");
    if (ours == reporter.times.end() || theirs == reporter.times.end() || theirs->second <= 0) continue;
    std::printf("  %-16s %6.2f\n", name, ours->second / theirs->second);
  }
  return 0;
}
