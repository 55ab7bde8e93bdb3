// m4val arithmetic against its floors: add, subtract, multiply, divide,
// round to 2 decimals and write as text, each over a million
// pseudo-random amounts (fixed seed), in time per operation. The same
// operations on `double` and on a 128-bit integer scaled by 10^7 (the same
// 7 decimals) run in the same program, one operation per loop iteration
// as ours (the compiler may not turn the floors' loops into vector code).
// The three sides run alternately, round after round. Before timing, the
// sums of the three sides' results are compared (the double side within
// its rounding). Prints the shared ratio table; the goal is m4val within
// 5 times the 128-bit floor (a ratio of at least 0.2).
#include <algorithm>
#include <charconv>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "client/m4langstate.h"
#include "values/m4numtext.h"
#include "values/m4round.h"
#include "values/m4val.h"

namespace {

using i128 = __int128;

constexpr int kCount = 1000000;
constexpr int kPasses = 3;   // passes over the inputs per timing
constexpr int kRounds = 15;  // short timings: many rounds, the best counts
constexpr i128 kScale = 10000000;

struct Inputs {
  std::vector<m4val> a, b;
  std::vector<double> da, db;
  std::vector<i128> ia, ib;
  // Whole numbers 1..999 of either sign: the quantities of invoice lines.
  std::vector<m4val> w;
  std::vector<double> dw;
  std::vector<i128> iw;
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
  std::mt19937_64 wholeRng(20240602);
  in.w.resize(kCount);
  in.dw.resize(kCount);
  in.iw.resize(kCount);
  for (int i = 0; i < kCount; ++i) {
    int64_t n = 1 + int64_t(wholeRng() % 999);
    if (wholeRng() & 1) n = -n;
    SetM4Int64Val(&in.w[i], n);
    in.dw[i] = double(n);
    in.iw[i] = n * kScale;
  }
  return in;
}

// Processor seconds of this thread per operation of kPasses passes of body
// over the inputs (a busy machine disturbs these far less than the clock).
template <typename Fn>
double SecondsPerOp(Fn&& body) {
  auto now = [] {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  };
  double start = now();
  for (int pass = 0; pass < kPasses; ++pass) body();
  return (now() - start) / (double(kCount) * kPasses);
}

// Makes the compiler keep each result in its own step: no loop over these
// is turned into vector code.
template <typename T>
inline void OneAtATime(T& value) {
  asm volatile("" : "+m"(value));
}

// Keeps results alive so that no loop is optimised away.
volatile uint64_t gSink;

uint64_t Fold(const void* p, size_t n) {
  uint64_t h = 0;
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i += 61) h = h * 31 + b[i];
  return h;
}

// An m4val in units of 10^-7.
i128 Units(const m4val& v) {
  unsigned __int128 digits = m4val_detail::Digits(&v);
  i128 units = 0;
  for (int nibble = kM4ValDigits - 1; nibble >= 0; --nibble) units = units * 10 + int((digits >> (4 * nibble)) & 15);
  return TestNegVal(&v) ? -units : units;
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

  auto m4 = [&](auto op) {
    return [&, op] {
      for (int i = 0; i < kCount; ++i) op(i);
      gSink = gSink + Fold(r.data(), r.size() * sizeof(m4val));
    };
  };
  auto dbl = [&](auto op) {
    return [&, op] {
      for (int i = 0; i < kCount; ++i) {
        rd[i] = op(i);
        OneAtATime(rd[i]);
      }
      gSink = gSink + Fold(rd.data(), rd.size() * sizeof(double));
    };
  };
  auto wide = [&](auto op) {
    return [&, op] {
      for (int i = 0; i < kCount; ++i) {
        ri[i] = op(i);
        OneAtATime(ri[i]);
      }
      gSink = gSink + Fold(ri.data(), ri.size() * sizeof(i128));
    };
  };
  // Text: every side writes a length-byte string per value.
  std::vector<unsigned char> text(size_t(kCount) * 48);
  auto textM4 = [&] {
    for (int i = 0; i < kCount; ++i) ValToStr(&in.a[i], 2, &text[size_t(i) * 48]);
    gSink = gSink + Fold(text.data(), text.size());
  };
  auto textDbl = [&] {
    for (int i = 0; i < kCount; ++i) {
      char* out = reinterpret_cast<char*>(&text[size_t(i) * 48]);
      auto res = std::to_chars(out + 1, out + 48, in.da[i], std::chars_format::fixed, 2);
      out[0] = char(res.ptr - out - 1);
    }
    gSink = gSink + Fold(text.data(), text.size());
  };
  auto textWide = [&] {
    for (int i = 0; i < kCount; ++i) {
      char* out = reinterpret_cast<char*>(&text[size_t(i) * 48]);
      out[0] = char(Int128ToText(in.ia[i], out + 1));
    }
    gSink = gSink + Fold(text.data(), text.size());
  };

  struct Op {
    const char* name;
    std::function<void()> m4, dbl, wide;
  };
  const Op ops[] = {
      {"add", m4([&](int i) { (void)AddM4Val(&in.a[i], &in.b[i], &r[i]); }),
       dbl([&](int i) { return in.da[i] + in.db[i]; }), wide([&](int i) { return in.ia[i] + in.ib[i]; })},
      {"subtract", m4([&](int i) { (void)SubM4Val(&in.a[i], &in.b[i], &r[i]); }),
       dbl([&](int i) { return in.da[i] - in.db[i]; }), wide([&](int i) { return in.ia[i] - in.ib[i]; })},
      {"multiply", m4([&](int i) { (void)MulM4Val(&in.a[i], &in.b[i], &r[i]); }),
       dbl([&](int i) { return in.da[i] * in.db[i]; }), wide([&](int i) { return MulScaled(in.ia[i], in.ib[i]); })},
      {"multiply_whole", m4([&](int i) { (void)MulM4Val(&in.a[i], &in.w[i], &r[i]); }),
       dbl([&](int i) { return in.da[i] * in.dw[i]; }), wide([&](int i) { return MulScaled(in.ia[i], in.iw[i]); })},
      {"divide", m4([&](int i) { (void)DivM4Val(&in.a[i], &in.b[i], &r[i]); }),
       dbl([&](int i) { return in.da[i] / in.db[i]; }), wide([&](int i) { return DivScaled(in.ia[i], in.ib[i]); })},
      {"round", m4([&](int i) { M4ValRound(&in.a[i], twoDecimals, &r[i]); }),
       dbl([&](int i) { return std::round(in.da[i] * 100) / 100; }), wide([&](int i) { return Round2(in.ia[i]); })},
      {"to_text", textM4, textDbl, textWide},
  };

  // The sides agree: sums of the add and subtract results, in units of
  // 10^-7, and the double sums within their rounding.
  for (int k = 0; k < 2; ++k) {
    ops[k].m4();
    ops[k].dbl();
    ops[k].wide();
    i128 m4sum = 0, widesum = 0;
    double dblsum = 0;
    for (int i = 0; i < kCount; ++i) {
      m4sum += Units(r[i]);
      widesum += ri[i];
      dblsum += rd[i];
    }
    benchratio::Check(m4sum == widesum, std::string(ops[k].name) + ": m4val and the 128-bit floor agree");
    benchratio::Check(std::fabs(dblsum - double(widesum) / 1e7) < 1e-3 * kCount,
                      std::string(ops[k].name) + ": double agrees within its rounding");
  }

  benchratio::Table table("m4val against its floors (time per operation)", kRounds);
  table.SetGoal("", 0.2, "int128");
  for (int round = 0; round < kRounds; ++round) {
    for (const Op& op : ops) {
      table.AddTime(op.name, "ours", SecondsPerOp(op.m4));
      table.AddTime(op.name, "int128", SecondsPerOp(op.wide));
      table.AddTime(op.name, "double", SecondsPerOp(op.dbl));
    }
  }
  table.Print();
  std::printf("goal: m4val within 5 times the 128-bit floor (ratio against int128 at least 0.2)\n");
  return 0;
}
