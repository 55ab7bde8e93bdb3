// Random programs over the plain types, compiled and run, against a small
// model of the language's arithmetic: LONGINT wraps at 32 bits, INTEGER
// (every literal below 10,000) at 16, division by zero gives 0 and the
// most negative value divided by -1 gives itself, mod by 0 or -1 gives 0.
// len is declared REAL, so an operator with len(s) on either side is a
// real one (no wrap), and a real stored into a LONGINT is cut toward zero
// and saturates.
// Each program checks its own variables against the model's values and
// fails the run through Wrong(name) (the fixture) at the first difference.
//
// The seed is fresh on every run and printed; QSL_DIFF_SEED=<seed>
// repeats one run, QSL_DIFF_COUNT=<n> changes the number of programs.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compfixture.h"

namespace {

class Differential : public CompTest {
 public:
  bool Run(const std::string& text, std::string* error) {
    char err[256] = {0};
    std::string program = kWrongRoutine + text;
    bool ok = eval(program.c_str(), STYP_UNK, exec, err);
    *error = std::string(err + 1, size_t(static_cast<unsigned char>(err[0])));
    return ok;
  }
};

// A value with its static type: 16-bit INTEGER, 32-bit LONGINT or REAL.
enum Kind { kInt, kLong, kReal };
struct Value {
  double v;  // exact for the integer kinds
  Kind kind;
};

// A real stored into a LONGINT: toward zero, saturated.
int32_t to_long(const Value& x) {
  if (x.kind != kReal) return int32_t(x.v);
  if (x.v >= 2147483647.0) return INT32_MAX;
  if (x.v <= -2147483648.0) return INT32_MIN;
  return int32_t(x.v);
}

int32_t wrap16(int64_t x) { return int16_t(uint16_t(uint64_t(x))); }
int32_t wrap32(int64_t x) { return int32_t(uint32_t(uint64_t(x))); }

int32_t divide(int32_t a, int32_t b, bool wide) {
  if (!wide) return b == 0 ? 0 : wrap16(int64_t(a) / b);
  if (a == 0 || b == 0) return 0;
  if (b == -1) return wrap32(-int64_t(a));
  return a / b;
}

// Writes a program and computes what it must leave in its variables.
class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string Program() {
    std::ostringstream out;
    recK_ = pick(1, 7);
    out << "FUNCTION LONGINT Rec(LONGINT n, LONGINT k) BEGIN\n"
           "  IF n <= 0 BEGIN Rec = k; END ELSE BEGIN Rec = Rec(n - 1, k * "
        << recK_ << " + n); END;\nEND;\n";
    out << "BEGIN\n  LONGINT a, b, c, d, i1, i2, i3, ix;\n  ARRAY LONGINT arr;\n  VECTOR LONGINT vec;\n"
           "  STRING 80 s;\n";
    for (const char* v : {"a", "b", "c", "d", "i1", "i2", "i3"}) vars_[v] = 0;
    out << "  a = 0; b = 0; c = 0; d = 0; s = \"\";\n";
    out << "  FOR (i1 = 0; i1 < 8; i1 = i1 + 1) BEGIN arr[i1] = i1; END;\n";
    for (int i = 0; i < 8; i++) arr_[i] = i;
    vars_["i1"] = 8;
    for (int k = 0; k < 4; k++) {
      out << "  vec[\"k" << k << "\"] = " << k << ";\n";
      vec_[k] = k;
    }
    int n = pick(4, 10);
    for (int i = 0; i < n; i++) statement(out, 1, 0);
    for (const char* v : {"a", "b", "c", "d"})
      out << "  IF " << v << " = " << literal(vars_[v]) << " BEGIN END ELSE BEGIN Wrong(\"" << v << "\"); END;\n";
    for (int i = 0; i < 8; i++)
      out << "  IF arr[" << i << "] = " << literal(arr_[i]) << " BEGIN END ELSE BEGIN Wrong(\"arr" << i
          << "\"); END;\n";
    for (int k = 0; k < 4; k++)
      out << "  IF vec[\"k" << k << "\"] = " << literal(vec_[k]) << " BEGIN END ELSE BEGIN Wrong(\"vec" << k
          << "\"); END;\n";
    out << "  IF len(s) = " << sLen_ << " BEGIN END ELSE BEGIN Wrong(\"s\"); END;\n";
    out << "END;\n";
    return out.str();
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // A LONGINT literal of any value: the expression the model reads as v.
  static std::string literal(int32_t v) {
    if (v == INT32_MIN) return "(-2147483647 - 1)";
    std::string digits = std::to_string(v < 0 ? -int64_t(v) : int64_t(v));
    return v < 0 ? "(-" + digits + ")" : digits;
  }

  const char* data_var() {
    static const char* const names[] = {"a", "b", "c", "d"};
    return names[pick(0, 3)];
  }

  // An expression of depth at most depth; text and value.
  Value expr(std::ostringstream& out, int depth) {
    int kind = depth <= 0 ? pick(0, 2) : pick(0, 7);
    switch (kind) {
      case 0: {
        const char* v = data_var();
        out << v;
        return {double(vars_[v]), kLong};
      }
      case 1: {
        int v = pick(0, 9999);
        out << v;
        return {double(v), kInt};
      }
      case 2: {
        int i = pick(0, 7);
        out << "arr[" << i << "]";
        return {double(arr_[i]), kLong};
      }
      case 3: {
        int k = pick(0, 3);
        out << "vec[\"k" << k << "\"]";
        return {double(vec_[k]), kLong};
      }
      case 4: {
        out << "(-";
        Value x = expr(out, depth - 1);
        out << ")";
        if (x.kind == kReal) return {-x.v, kReal};
        return {double(x.kind == kLong ? wrap32(-int64_t(x.v)) : wrap16(-int64_t(x.v))), x.kind};
      }
      case 5:
        out << "len(s)";
        return {double(sLen_), kReal};
      default: {
        static const char* const ops[] = {"+", "-", "*", "/"};
        int op = pick(0, 3);
        out << "(";
        Value x = expr(out, depth - 1);
        out << " " << ops[op] << " ";
        Value y = expr(out, depth - 1);
        out << ")";
        if (x.kind == kReal || y.kind == kReal) {
          switch (op) {
            case 0: return {x.v + y.v, kReal};
            case 1: return {x.v - y.v, kReal};
            case 2: return {x.v * y.v, kReal};
            default: return {y.v == 0.0 ? 0.0 : x.v / y.v, kReal};
          }
        }
        bool wide = x.kind == kLong || y.kind == kLong;
        Kind kind = wide ? kLong : kInt;
        int32_t a = int32_t(x.v), b = int32_t(y.v);
        int64_t r = 0;
        switch (op) {
          case 0: r = int64_t(a) + b; break;
          case 1: r = int64_t(a) - b; break;
          case 2: r = int64_t(a) * b; break;
          default: return {double(divide(a, b, wide)), kind};
        }
        return {double(wide ? wrap32(r) : wrap16(r)), kind};
      }
    }
  }

  bool condition(std::ostringstream& out) {
    static const char* const ops[] = {"<", "<=", ">", ">=", "=", "<>"};
    int op = pick(0, 5);
    out << "(";
    Value x = expr(out, 2);
    out << ") " << ops[op] << " (";
    Value y = expr(out, 2);
    out << ")";
    switch (op) {
      case 0: return x.v < y.v;
      case 1: return x.v <= y.v;
      case 2: return x.v > y.v;
      case 3: return x.v >= y.v;
      case 4: return x.v == y.v;
      default: return x.v != y.v;
    }
  }

  // One statement; loops nest at most three deep (i1..i3 count them).
  // The text never depends on the model's values, so that a loop body can
  // be drawn again with the same generator state for every round.
  // When skip is set the statement is written but its effects are not
  // applied to the model (a branch not taken).
  void statement(std::ostringstream& out, int indent, int loops, bool skip = false) {
    std::string pad(size_t(indent) * 2, ' ');
    int kind = pick(0, indent < 4 ? 12 : 6);
    if (kind == 8 && loops >= 3) kind = 0;
    std::map<std::string, int32_t> savedVars = vars_;
    std::map<int, int32_t> savedArr = arr_, savedVec = vec_;
    int32_t savedLen = sLen_;
    auto restore = [&]() {
      if (!skip) return;
      vars_ = savedVars;
      arr_ = savedArr;
      vec_ = savedVec;
      sLen_ = savedLen;
    };
    switch (kind) {
      case 0:
      case 1: {
        const char* v = data_var();
        out << pad << v << " = ";
        Value x = expr(out, 3);
        out << ";\n";
        vars_[v] = to_long(x);  // an INTEGER widens with its sign
        break;
      }
      case 2: {
        int i = pick(0, 7);
        out << pad << "arr[" << i << "] = ";
        Value x = expr(out, 2);
        out << ";\n";
        arr_[i] = to_long(x);
        break;
      }
      case 3: {
        int k = pick(0, 3);
        out << pad << "vec[\"k" << k << "\"] = ";
        Value x = expr(out, 2);
        out << ";\n";
        vec_[k] = to_long(x);
        break;
      }
      case 4: {
        const char* v = data_var();
        out << pad << v << " = mod(";
        Value x = expr(out, 2);
        out << ", ";
        Value y = expr(out, 2);
        out << ");\n";
        int32_t a = to_long(x), b = to_long(y);
        vars_[v] = (b == 0 || b == -1) ? 0 : a % b;
        break;
      }
      case 5: {
        // Appends only outside loops and at most 20 in all, so the text
        // stays inside its 80 bytes; inside loops the string is set.
        static const char* const pieces[] = {"x", "ab", "\xC3\xA9"};  // len counts characters
        int p = pick(0, 2);
        int chars = p == 1 ? 2 : 1;
        if (loops == 0 && appends_ < 20) {
          appends_++;
          out << pad << "s = s & \"" << pieces[p] << "\";\n";
          sLen_ += chars;
        } else {
          out << pad << "s = \"" << pieces[p] << "\";\n";
          sLen_ = chars;
        }
        break;
      }
      case 6: {
        const char* v = data_var();
        int n = pick(0, 12);
        out << pad << v << " = Rec(" << n << ", ";
        Value k = expr(out, 2);
        out << ");\n";
        int32_t r = to_long(k);
        for (int i = n; i >= 1; i--) r = wrap32(int64_t(r) * recK_ + i);
        vars_[v] = r;
        break;
      }
      case 7: {
        out << pad << "IF ";
        bool taken = condition(out);
        out << " BEGIN\n";
        int n = pick(1, 3);
        for (int i = 0; i < n; i++) statement(out, indent + 1, loops, skip || !taken);
        out << pad << "END ELSE BEGIN\n";
        n = pick(0, 2);
        for (int i = 0; i < n; i++) statement(out, indent + 1, loops, skip || taken);
        out << pad << "END;\n";
        break;
      }
      case 8: {
        // WHILE or FOR with a counter of its own, a few rounds.
        std::string counter = "i" + std::to_string(loops + 1);
        int rounds = pick(0, 4);
        int n = pick(1, 3);
        bool useFor = pick(0, 1) == 1;
        if (useFor) {
          out << pad << "FOR (" << counter << " = 0; " << counter << " < " << rounds << "; " << counter << " = "
              << counter << " + 1) BEGIN\n";
        } else {
          out << pad << counter << " = 0;\n" << pad << "WHILE " << counter << " < " << rounds << " BEGIN\n";
        }
        // The model runs the body with a copy of the generator for every
        // round after the first, so each round draws the same choices.
        std::mt19937 start = rng_;
        for (int r = 0; r < std::max(rounds, 1); r++) {
          rng_ = start;
          std::ostringstream text;
          bool run = !skip && r < rounds;
          for (int i = 0; i < n; i++) statement(text, indent + 1, loops + 1, !run);
          if (r == 0) out << text.str();
        }
        if (!useFor) out << pad << "  " << counter << " = " << counter << " + 1;\n";
        out << pad << "END;\n";
        break;
      }
      case 10: {
        // A variable plus a remainder, into a LONGINT: the real sum is
        // converted back, so it saturates.
        const char* v = data_var();
        const char* w = data_var();
        const char* u = data_var();
        int k = pick(0, 300);
        out << pad << v << " = " << w << " + mod(" << u << ", " << k << ");\n";
        int64_t sum = int64_t(vars_[w]) + (k == 0 ? 0 : vars_[u] % k);
        vars_[v] = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : int32_t(sum);
        break;
      }
      case 11: {
        // An element stored by a variable index.
        int i = pick(0, 7);
        const char* w = data_var();
        out << pad << "ix = " << i << "; arr[ix] = " << w << ";\n";
        arr_[i] = vars_[w];
        break;
      }
      case 12: {
        // A variable and an element read by a variable index, in either
        // order.
        static const char* const ops[] = {"+", "-", "*"};
        int i = pick(0, 7), op = pick(0, 2);
        bool elementFirst = pick(0, 1) == 1;
        const char* v = data_var();
        const char* w = data_var();
        int64_t x = vars_[w], y = arr_[i];
        if (elementFirst) {
          out << pad << "ix = " << i << "; " << v << " = arr[ix] " << ops[op] << " " << w << ";\n";
          std::swap(x, y);
        } else {
          out << pad << "ix = " << i << "; " << v << " = " << w << " " << ops[op] << " arr[ix];\n";
        }
        vars_[v] = wrap32(op == 0 ? x + y : op == 1 ? x - y : x * y);
        break;
      }
      default: {
        const char* v = data_var();
        out << pad << "SWITCH " << v << " BEGIN\n";
        int32_t value = vars_[v];
        int cases = pick(1, 3);
        bool matched = false;
        std::vector<int32_t> used;
        for (int i = 0; i < cases; i++) {
          int32_t c = pick(-3, 3);
          bool dup = false;
          for (int32_t u : used) dup = dup || u == c;
          if (dup) continue;
          used.push_back(c);
          out << pad << "  CASE " << (c < 0 ? "-" + std::to_string(-c) : std::to_string(c)) << ":\n";
          bool hit = !matched && c == value;
          matched = matched || hit;
          statement(out, indent + 2, loops, skip || !hit);
        }
        out << pad << "  OTHERWISE\n";
        statement(out, indent + 2, loops, skip || matched);
        out << pad << "END;\n";
        break;
      }
    }
    restore();
  }

  std::mt19937 rng_;
  std::map<std::string, int32_t> vars_;
  std::map<int, int32_t> arr_, vec_;
  int32_t sLen_ = 0;
  int appends_ = 0;
  int recK_ = 1;
};

TEST_F(Differential, RandomProgramsAgreeWithTheModel) {
  uint32_t seed = std::random_device{}();
  if (const char* s = std::getenv("QSL_DIFF_SEED")) seed = uint32_t(std::strtoul(s, nullptr, 10));
  int count = 1000;
  if (const char* s = std::getenv("QSL_DIFF_COUNT")) count = std::atoi(s);
  std::printf("differential seed %u (QSL_DIFF_SEED=%u repeats it)\n", seed, seed);
  std::mt19937 seeds(seed);
  int failures = 0;
  for (int i = 0; i < count && failures < 3; i++) {
    uint32_t programSeed = seeds();
    Generator g(programSeed);
    std::string text = g.Program();
    std::string error;
    int depth = StackDepth(exec);
    bool ok = Run(text, &error);
    if (!ok || StackDepth(exec) != depth) {
      failures++;
      ADD_FAILURE() << "program " << i << " of seed " << seed << " (program seed " << programSeed
                    << ") failed: " << error << "\n" << text;
    }
  }
}

// The statement forms the loader fuses, with operands the fused forms do
// not take (reals, integers where a longint is fused, a missing element,
// a variable index out of range): the statements run as written.
TEST_F(Differential, FusedStatementsWithOtherOperandsRunAsWritten) {
  struct Case {
    const char* decl;
    const char* body;
    const char* check;
  } cases[] = {
      {"REAL t; LONGINT x, v;", "t = 2.5; x = 9; v = t + mod(x, 7);", "v = 4"},
      {"LONGINT t, v; REAL x;", "t = 2147483647; x = 9; v = t + mod(x, 7);", "v = 2147483647"},
      {"LONGINT t, x, v;", "t = -2147483647 - 1; x = -9; v = t + mod(x, 7);", "v = -2147483647 - 1"},
      {"LONGINT t, x; INTEGER v;", "t = 40000; x = 9; v = t + mod(x, 7);", "v = -25534"},
      {"ARRAY LONGINT a; LONGINT i, v;", "i = 3; v = 7; a[i] = v; i = 1; a[i] = v;", "a[3] + a[1] = 14"},
      {"ARRAY LONGINT a; LONGINT i, v;", "i = -1; v = 7; a[i] = v;", "v = 7"},
      {"ARRAY LONGINT a; REAL i; LONGINT v;", "i = 2.0; v = 7; a[i] = v;", "a[2] = 7"},
      {"ARRAY LONGINT a; LONGINT i, t, v;", "a[0] = 5; i = 4; t = 1; v = t + a[i];", "v = 0"},
      {"ARRAY LONGINT a; LONGINT i, t, v;", "a[2] = 2147483647; i = 2; t = 1; v = t + a[i];", "v = -2147483647 - 1"},
      {"ARRAY LONGINT a; LONGINT i, v; REAL t;", "a[2] = 5; i = 2; t = 0.5; v = t * a[i];", "v = 2"},
      {"ARRAY LONGINT a; LONGINT i, t, v;", "a[0] = 5; i = 4; t = 1; v = a[i] - t;", "v = -2"},
      {"ARRAY LONGINT a; LONGINT i, t, v;", "a[2] = -2147483647 - 1; i = 2; t = 1; v = a[i] - t;", "v = 2147483647"},
      {"ARRAY LONGINT a; LONGINT i, v; REAL t;", "a[2] = 5; i = 2; t = 0.5; v = a[i] * t;", "v = 2"},
      {"ARRAY LONGINT a; LONGINT i, t; INTEGER v;", "a[1] = 70000; i = 1; t = 0; v = a[i] + t;", "v = 4464"},
      {"INTEGER x, y;", "x = 32767; y = x; y = y + 1;", "y = -32768"},
      {"LONGINT x; INTEGER y;", "x = 70000; y = x;", "y = 4464"},
      {"LONGINT x, y, v;", "x = 65536; y = 65536; v = (x + 0) * (y + 0);", "v = 0"},
      {"INTEGER x, y, v;", "x = 300; y = 300; v = (x + 0) * (y + 0);", "v = 24464"},
      {"REAL x; LONGINT v;", "x = 1.5; v = (x + 0) * (x + 1);", "v = 3"},
      // An operator's result stored straight into the variable after it.
      {"INTEGER x, y, v;", "x = 300; y = 300; v = x * y;", "v = 24464"},
      {"INTEGER x, v;", "x = 32767; v = x + 1;", "v = -32768"},
      {"LONGINT x, v;", "x = 2147483647; v = x + 1;", "v = -2147483647 - 1"},
      {"LONGINT x, y; INTEGER v;", "x = 70000; y = 0; v = x + y;", "v = 4464"},
      {"INTEGER x; LONGINT v;", "x = 300; v = x * 300;", "v = 24464"},
      {"LONGINT x;", "x = 46341; x = x * x;", "x = -2147479015"},
      {"LONGINT x, y; REAL v;", "x = 2147483647; y = 1; v = x + y;", "v = -2147483648.0"},
      // A real operator on integers made a longint: saturated, never wrapped,
      // whether the result goes to a variable, an element or an integer.
      {"LONGINT t, x, v;", "t = 2147483647; x = 9; v = mod(x, 7) + t;", "v = 2147483647"},
      {"LONGINT t, x, v;", "t = -2147483647 - 1; x = -9; v = mod(x, 7) + t;", "v = -2147483647 - 1"},
      {"LONGINT t, x, v;", "t = -2147483647 - 1; x = 9; v = mod(x, 7) - t;", "v = 2147483647"},
      {"LONGINT x, y, v;", "x = 65536; y = 65537; v = mod(x, y) * x;", "v = 2147483647"},
      {"LONGINT x, y, v;", "x = -65536; y = 65537; v = mod(x, y) * 3;", "v = -196608"},
      {"REAL t; LONGINT x, v;", "t = 2.5; x = 9; v = mod(x, 7) + t;", "v = 4"},
      {"LONGINT t, x; INTEGER v;", "t = 40000; x = 9; v = mod(x, 7) + t;", "v = -25534"},
      {"ARRAY LONGINT a; LONGINT i, t, x;", "i = 2; t = 2147483647; x = 9; a[i] = mod(x, 7) + t;",
       "a[2] = 2147483647"},
      {"LONGINT t, x;", "t = 5; x = 9; t = mod(x, 7) + t;", "t = 7"},
      // mod of a variable and a constant: straight into a longint variable,
      // else pushed for the Put Var, the element or the operator after it.
      {"LONGINT x, v;", "x = -2147483647 - 1; v = mod(x, -1);", "v = 0"},
      {"LONGINT x, v;", "x = 9; v = mod(x, 0);", "v = 0"},
      {"LONGINT x, v;", "x = 9; v = mod(x, -7);", "v = 2"},
      {"LONGINT x, v;", "x = 1234; v = mod(x, 250);", "v = 234"},
      {"INTEGER x; LONGINT v;", "x = -300; v = mod(x, 256);", "v = -44"},
      {"LONGINT x;", "x = 100; x = mod(x, 7);", "x = 2"},
      {"LONGINT x; INTEGER v;", "x = 70000; v = mod(x, 100000);", "v = 4464"},
      {"INTEGER x; REAL v;", "x = -9; v = mod(x, 7);", "v = -2.0"},
      {"ARRAY LONGINT a; LONGINT i, x;", "i = 1; x = 23; a[i] = mod(x, 7);", "a[1] = 2"},
      {"LONGINT t, x, w;", "t = 1; x = 23; w = mod(x, 7); t = t + w;", "t = 3 AND w = 2"},
      // A variable as the right operand of the value below it, in the
      // operator's family or as a real made a longint.
      {"LONGINT a, b, c, v;", "a = 3; b = 4; c = 5; v = a * b + c;", "v = 17"},
      {"LONGINT a, c, v;", "a = 2147483647; c = 1; v = (a + 0) + c;", "v = -2147483647 - 1"},
      {"INTEGER a, c, v;", "a = 32767; c = 1; v = (a + 0) + c;", "v = -32768"},
      {"INTEGER a, c, v;", "a = 300; c = 300; v = (a + 0) * c;", "v = 24464"},
      {"LONGINT a, c; INTEGER v;", "a = 70000; c = 0; v = (a + 0) + c;", "v = 4464"},
      {"LONGINT a, c;", "a = 5; c = 2; c = (a + 0) - c;", "c = 3"},
      {"ARRAY LONGINT r; LONGINT a, c, i;", "i = 2; a = 5; c = 2; r[i] = (a + 0) - c;", "r[2] = 3"},
      {"REAL a; LONGINT c, v;", "a = 1.5; c = 2; v = (a + 0) * c;", "v = 3"},
      {"LONGINT t, x, v;", "t = 2147483647; x = 9; v = mod(x, 7) * t;", "v = 2147483647"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("BEGIN ") + c.decl + " " + c.body + " IF " + c.check +
                       " BEGIN END ELSE BEGIN Wrong(\"wrong\"); END; END;\n";
    std::string error;
    int depth = StackDepth(exec);
    EXPECT_TRUE(Run(text, &error)) << text << error;
    EXPECT_EQ(StackDepth(exec), depth) << text;
  }
}

// An operator's family comes from its operands' declared types: two
// INTEGERs (literals below 10,000 among them) wrap at 16 bits wherever the
// result goes, a LONGINT on either side at 32, and len, declared REAL,
// makes the operator a real one that is cut and saturated only where it is
// stored.
TEST_F(Differential, IntermediateResultsTakeTheirOperandsFamily) {
  struct Case {
    const char* body;
    const char* check;
  } cases[] = {
      {"b = ((-6407) * (len(s) * 8650));", "b = -277102750"},
      {"b = ((-6407) * (5 * 8650));", "b = -16542"},
      {"b = 300 * 300;", "b = 24464"},
      {"a = 300; b = a * 300;", "b = 90000"},
      {"b = len(s) * 1000 * 1000 * 1000;", "b = 2147483647"},
      {"b = (-len(s)) * 1000 * 1000 * 1000;", "b = -2147483647 - 1"},
      {"b = len(s) / 2;", "b = 2"},
      {"b = (-len(s)) / 2;", "b = -2"},
      {"b = len(s) / 0;", "b = 0"},
      {"b = 5 / 2 * 2;", "b = 4"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("BEGIN LONGINT a, b; STRING 20 s; s = \"abcde\"; ") + c.body + " IF " + c.check +
                       " BEGIN END ELSE BEGIN Wrong(\"wrong\"); END; END;\n";
    std::string error;
    EXPECT_TRUE(Run(text, &error)) << text << error;
  }
}

// A part with more decoded sequences than two index bytes can count: each
// step, test and jump keeps its own constant and target.
TEST_F(Differential, ManyDecodedSequencesKeepTheirOwnOperands) {
  std::ostringstream text;
  int64_t t = 0;
  constexpr int kRoutines = 50, kPerRoutine = 1400;
  for (int r = 0; r < kRoutines; r++) {
    text << "FUNCTION LONGINT Step" << r << "(LONGINT t0) BEGIN LONGINT t; t = t0;\n";
    for (int i = r * kPerRoutine; i < (r + 1) * kPerRoutine; i++) {
      int step = 1 + i * 37 % 200, limit = 500 + i * 91 % 1000;
      text << "t = t + " << step << ";\n";
      t += step;
      if (i % 5 == 0) {
        text << "IF t > " << limit << " BEGIN t = t - " << limit << "; END;\n";
        if (t > limit) t -= limit;
      }
    }
    text << "Step" << r << " = t;\nEND;\n";
  }
  text << "BEGIN LONGINT t; t = 0;\n";
  for (int r = 0; r < kRoutines; r++) text << "t = Step" << r << "(t);\n";
  text << "IF t = " << t << " BEGIN END ELSE BEGIN Wrong(\"wrong\"); END; END;\n";
  std::string error;
  EXPECT_TRUE(Run(text.str(), &error)) << error;
}

// Loops whose Gotos land on fused sequences far down the record list (the
// record index in all three of its bytes): each round's statements, the
// step and the test go on where the records say, in every shape a sum is
// written, and an IF ... ELSE whose branches end in Gotos.
TEST_F(Differential, LoopsGoOnWhereTheirRecordsSay) {
  std::ostringstream text;
  text << "BEGIN LONGINT i, t, w; t = 0;\n";
  int64_t t = 0;
  constexpr int kLoops = 240;
  for (int r = 0; r < kLoops; r++) {
    const int n = 3 + r % 5, k = 2 + r % 9;
    text << "FOR (i = 0; i < " << n << "; i = i + 1) BEGIN ";
    for (int64_t i = 0; i < n; i++) {
      switch (r % 5) {
        case 0: t += i; break;
        case 1: t += i % k; break;
        case 2: t = i % k + t; break;
        case 3: t += i % k; break;
        default: t = i > 1 ? t - k : t + k * i; break;
      }
    }
    switch (r % 5) {
      case 0: text << "t = t + i;"; break;
      case 1: text << "t = t + mod(i, " << k << ");"; break;
      case 2: text << "t = mod(i, " << k << ") + t;"; break;
      case 3: text << "w = mod(i, " << k << "); t = t + w;"; break;
      default: text << "IF i > 1 BEGIN t = t - " << k << "; END ELSE BEGIN t = t + i * " << k << "; END;"; break;
    }
    text << " END;\n";
  }
  text << "IF t = " << t << " BEGIN END ELSE BEGIN Wrong(\"wrong\"); END; END;\n";
  std::string error;
  EXPECT_TRUE(Run(text.str(), &error)) << error;
}

}  // namespace
