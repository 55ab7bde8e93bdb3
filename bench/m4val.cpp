// m4val arithmetic against its floors: add, subtract, multiply, divide,
// round to 2 decimals and write as text, each over a million
// pseudo-random amounts (fixed seed), in nanoseconds per operation. The
// same operations on `double` and on a 128-bit integer scaled by 10^7 (the
// same 7 decimals) run in the same program; the ratios of m4val to the
// 128-bit floor come last.
//
// Output, one line per operation: `name ns_per_op`, then
// `ratio name m4val/int128 m4val/double`.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "client/m4langstate.h"
#include "values/m4numtext.h"
#include "values/m4round.h"
#include "values/m4val.h"

namespace {

using i128 = __int128;

constexpr int kCount = 1000000;
constexpr int kRepeats = 5;  // the best of these runs counts
constexpr i128 kScale = 10000000;

struct Inputs {
  std::vector<m4val> a, b;
  std::vector<double> da, db;
  std::vector<i128> ia, ib;
};

// Amounts of up to 9 integer digits with 7 decimals, either sign; the
// divisors are never zero. Products stay far below 10^24.
Inputs MakeInputs() {
  std::mt19937_64 rng(20240601);
  Inputs in;
  for (auto* v : {&in.a, &in.b}) v->resize(kCount);
  for (auto* v : {&in.da, &in.db}) v->resize(kCount);
  for (auto* v : {&in.ia, &in.ib}) v->resize(kCount);
  for (int i = 0; i < kCount; ++i) {
    for (int side = 0; side < 2; ++side) {
      int digits = 1 + int(rng() % 16);  // 1..16 digits of units of 10^-7
      int64_t units = 0;
      for (int d = 0; d < digits; ++d) units = units * 10 + int64_t(rng() % 10);
      if (units == 0) units = 1;
      if (rng() & 1) units = -units;
      m4val v;
      SetM4Int64Val(&v, units);
      ShiftM4Val(&v, -kM4ValDecimals);  // units of 10^-7
      (side ? in.b : in.a)[i] = v;
      (side ? in.db : in.da)[i] = double(units) / 1e7;
      (side ? in.ib : in.ia)[i] = units;
    }
  }
  return in;
}

template <typename Fn>
double NsPerOp(Fn&& body) {
  double best = 1e30;
  for (int r = 0; r < kRepeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    body();
    auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(end - start).count() / kCount);
  }
  return best;
}

// Keeps results alive so that no loop is optimised away.
volatile uint64_t gSink;

uint64_t Fold(const void* p, size_t n) {
  uint64_t h = 0;
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i += 61) h = h * 31 + b[i];
  return h;
}

// The 128-bit floor's operations, kept to 7 decimals and rounded like
// m4val where the cost is the same.
inline i128 MulScaled(i128 a, i128 b) {
  i128 p = a * b;
  return (p + (p < 0 ? -kScale / 2 : kScale / 2)) / kScale;
}
inline i128 DivScaled(i128 a, i128 b) { return a * kScale / b; }
inline i128 Round2(i128 x) {
  const i128 unit = 100000;  // 10^-2 in units of 10^-7
  return (x + (x < 0 ? -unit / 2 : unit / 2)) / unit * unit;
}
int Int128ToText(i128 x, char* out) {
  char tmp[48];
  int n = 0;
  bool negative = x < 0;
  unsigned __int128 m = negative ? 0 - (unsigned __int128)x : (unsigned __int128)x;
  m /= 100000;  // 2 decimals
  for (int i = 0; i < 2; ++i, m /= 10) tmp[n++] = char('0' + int(m % 10));
  tmp[n++] = '.';
  do {
    tmp[n++] = char('0' + int(m % 10));
    m /= 10;
  } while (m);
  int k = 0;
  if (negative) out[k++] = '-';
  while (n) out[k++] = tmp[--n];
  return k;
}

struct Result {
  const char* name;
  double m4, dbl, i128v;
};

}  // namespace

int main() {
  InitTiming();
  m4_init_mm();
  // Amounts are written in a format with grouping, as reports write them.
  m4LangState format;
  ClearLangState(&format);
  format.decimalPt[0] = 1;
  format.decimalPt[1] = '.';
  format.thousSep[0] = 1;
  format.thousSep[1] = ',';
  format.thousSepf = 1;
  RestoreLanguageState(&format, false);

  Inputs in = MakeInputs();
  std::vector<m4val> r(kCount);
  std::vector<double> rd(kCount);
  std::vector<i128> ri(kCount);
  const roundoff_t twoDecimals = MakeRoundoff(2, kRoundStepNone, kRoundHalfUp, 1);

  std::vector<Result> results;
  auto m4 = [&](auto op) {
    return NsPerOp([&] {
      for (int i = 0; i < kCount; ++i) op(i);
      gSink = gSink + Fold(r.data(), r.size() * sizeof(m4val));
    });
  };
  auto dbl = [&](auto op) {
    return NsPerOp([&] {
      for (int i = 0; i < kCount; ++i) rd[i] = op(i);
      gSink = gSink + Fold(rd.data(), rd.size() * sizeof(double));
    });
  };
  auto wide = [&](auto op) {
    return NsPerOp([&] {
      for (int i = 0; i < kCount; ++i) ri[i] = op(i);
      gSink = gSink + Fold(ri.data(), ri.size() * sizeof(i128));
    });
  };

  results.push_back({"add", m4([&](int i) { (void)AddM4Val(&in.a[i], &in.b[i], &r[i]); }),
                     dbl([&](int i) { return in.da[i] + in.db[i]; }),
                     wide([&](int i) { return in.ia[i] + in.ib[i]; })});
  results.push_back({"subtract", m4([&](int i) { (void)SubM4Val(&in.a[i], &in.b[i], &r[i]); }),
                     dbl([&](int i) { return in.da[i] - in.db[i]; }),
                     wide([&](int i) { return in.ia[i] - in.ib[i]; })});
  results.push_back({"multiply", m4([&](int i) { (void)MulM4Val(&in.a[i], &in.b[i], &r[i]); }),
                     dbl([&](int i) { return in.da[i] * in.db[i]; }),
                     wide([&](int i) { return MulScaled(in.ia[i], in.ib[i]); })});
  results.push_back({"divide", m4([&](int i) { (void)DivM4Val(&in.a[i], &in.b[i], &r[i]); }),
                     dbl([&](int i) { return in.da[i] / in.db[i]; }),
                     wide([&](int i) { return DivScaled(in.ia[i], in.ib[i]); })});
  results.push_back({"round", m4([&](int i) { M4ValRound(&in.a[i], twoDecimals, &r[i]); }),
                     dbl([&](int i) { return std::round(in.da[i] * 100) / 100; }),
                     wide([&](int i) { return Round2(in.ia[i]); })});

  // Text: the m4val case writes into a length-byte string per value.
  std::vector<unsigned char> text(size_t(kCount) * 48);
  double textM4 = NsPerOp([&] {
    for (int i = 0; i < kCount; ++i) ValToStr(&in.a[i], 2, &text[size_t(i) * 48]);
    gSink = gSink + Fold(text.data(), text.size());
  });
  double textDbl = NsPerOp([&] {
    for (int i = 0; i < kCount; ++i) {
      char* out = reinterpret_cast<char*>(&text[size_t(i) * 48]);
      auto res = std::to_chars(out + 1, out + 48, in.da[i], std::chars_format::fixed, 2);
      out[0] = char(res.ptr - out - 1);
    }
    gSink = gSink + Fold(text.data(), text.size());
  });
  double textWide = NsPerOp([&] {
    for (int i = 0; i < kCount; ++i) {
      char* out = reinterpret_cast<char*>(&text[size_t(i) * 48]);
      out[0] = char(Int128ToText(in.ia[i], out + 1));
    }
    gSink = gSink + Fold(text.data(), text.size());
  });
  results.push_back({"to_text", textM4, textDbl, textWide});

  for (const Result& res : results) std::printf("m4val_%s %.1f\n", res.name, res.m4);
  for (const Result& res : results) std::printf("double_%s %.1f\n", res.name, res.dbl);
  for (const Result& res : results) std::printf("int128_%s %.1f\n", res.name, res.i128v);
  std::printf("\nratio name m4val/int128 m4val/double (goal: m4val/int128 within 5)\n");
  for (const Result& res : results)
    std::printf("ratio %s %.2f %.2f\n", res.name, res.m4 / res.i128v, res.m4 / res.dbl);
  return 0;
}
