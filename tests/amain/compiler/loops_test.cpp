// Integer loops compiled from source and run through the loader's
// register groups (vm/m4verify.h): the statements over longint locals and
// longint fields give what the language's arithmetic gives (LONGINT wraps
// at 32 bits, mod is the remainder toward zero and 0 by 0 or -1, a sum
// through a real is exact and saturates when stored), whatever the slice
// budget, so a group that cannot run whole at a slice's end gives way to
// the instructions it stands for. And the verified loop's text forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "amain/dictdecl.h"
#include "base/hstring.h"
#include "compiler/q4comp.h"
#include "compiler/q4stmt.h"
#include "defs/d8dict.h"
#include "vm/m4valapi.h"
#include "vm/m4verify.h"
#include "compfixture.h"
#include "vmfixture.h"

namespace {

using Loops = VmTest;

const char kShapes[] = R"(
GLOBAL FUNCTION LONGINT Shapes(LONGINT n, LONGINT k) BEGIN LONGINT i, j, t, q, w, s, m, z;
  t = 2147483000; q = -5; s = 0; m = 1; z = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN
    t = t + mod(i, 7);
    q = mod(i - 20, 7) + q;
    w = mod(i, k); s = s + w;
    m = m * 3 + i - k;
    s = s - i * 2 + 1;
    z = z + mod(m, z - z - 1) + mod(i, 0);
    IF m > k BEGIN m = m - k; END;
  END;
  WHILE i > n - 5 BEGIN i = i - 2; END;
  j = n;
  WHILE j > k BEGIN s = s + j; j = j - 3; END;
  WHILE j <= j BEGIN IF j > 10 BEGIN GOTO Out; END; j = j + 1; END;
  Out: Shapes = t + q * 3 + s * 5 + m * 7 + z + i + j;
END;
)";

// The same in C++, on the language's rules.
int32_t Wrap(int64_t x) { return int32_t(uint32_t(uint64_t(x))); }
int32_t Mod(int32_t x, int32_t y) { return y == 0 || y == -1 ? 0 : x % y; }
int32_t Saturate(int64_t x) { return x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : int32_t(x); }
int32_t Model(int32_t n, int32_t k) {
  int32_t i, t = 2147483000, q = -5, w, s = 0, m = 1, z = 0;
  for (i = 0; i < n; i++) {
    t = Saturate(int64_t(t) + Mod(i, 7));
    q = Saturate(int64_t(Mod(Wrap(int64_t(i) - 20), 7)) + q);
    w = Mod(i, k);
    s = Wrap(int64_t(s) + w);
    m = Wrap(Wrap(Wrap(int64_t(m) * 3) + int64_t(i)) - int64_t(k));
    s = Wrap(Wrap(int64_t(s) - Wrap(int64_t(i) * 2)) + 1);
    z = Saturate(Saturate(int64_t(z) + Mod(m, -1)) + int64_t(Mod(i, 0)));
    if (m > k) m = Wrap(int64_t(m) - k);
  }
  while (i > n - 5) i -= 2;
  int32_t j = n;
  while (j > k) {
    s = Wrap(int64_t(s) + j);
    j -= 3;
  }
  while (j <= 10) j++;
  return Wrap(int64_t(t) + Wrap(int64_t(q) * 3) + Wrap(int64_t(s) * 5) + Wrap(int64_t(m) * 7) + z + i + j);
}

std::string Compiled(const std::string& text) {
  glExecType* exec = GetThreadExec();
  glCompType* comp = SetUpCompiler();
  unsigned char err[256] = {0};
  comp->evalMode = true;
  comp->evalError = err;
  std::vector<unsigned char> code;
  const bool ok = Compile_it(text.data(), int(text.size()), &code, exec, comp);
  comp->evalMode = false;
  comp->evalError = nullptr;
  EXPECT_TRUE(ok) << std::string(reinterpret_cast<char*>(err + 1), err[0]);
  return std::string(code.begin(), code.end());
}

TEST_F(Loops, RegisterGroupsGiveTheLanguagesArithmeticAtEverySliceBudget) {
  const std::string body = Compiled(kShapes);
  QslVerified v;
  char why[160] = {0};
  ASSERT_TRUE(QslVerifyCode(reinterpret_cast<const unsigned char*>(body.data()), int32_t(body.size()), &v, why,
                            int(sizeof why)))
      << why;
  int groups = 0;
  for (int32_t at = 8; at < v.codeEnd; at++) groups += v.IsStart(at) && v.ops[size_t(at)] == kFuseRegGroup;
  // Every statement of the loop, its test and step, the WHILE's test and
  // its statement, and the result's sum.
  EXPECT_GE(groups, 12);
  LoadParts({{"qsl/shapes.qsl", body, 0, 0}});
  struct Case {
    int32_t n, k;
  };
  // Past the saturation of t (2147483000 + 3 a step), m wrapping, k of 1
  // (w stays 0) and of -1 and 0 (mod gives 0), no round at all.
  for (const Case& c : {Case{400, 5}, Case{300, 1}, Case{60, -1}, Case{60, 0}, Case{0, 3}}) {
    const int32_t want = Model(c.n, c.k);
    for (int budget : {1, 2, 3, 5, 8, 13, kQslCallBudget}) {
      Push_long(0, exec);
      Push_long(c.n, exec);
      Push_long(c.k, exec);
      ASSERT_TRUE(Run("SHAPES", budget)) << c.n << " " << c.k << " at " << budget;
      EXPECT_EQ(Pop_long(exec), want) << c.n << " " << c.k << " at " << budget;
      EXPECT_EQ(exec->stackSz, 96);
    }
  }
}

// Array elements in groups: filled by growth at the end, read and
// written in place, grown past the end, and read outside on both sides
// (a blank longint, -1, as the elements grown over; the negative reads
// are logged).
const char kElements[] = R"(
GLOBAL FUNCTION LONGINT Elements(LONGINT n, LONGINT k) BEGIN ARRAY LONGINT a; LONGINT i, t, w;
  t = 0; w = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN a[i] = i * 3 - k; END;
  FOR (i = 0; i < n; i = i + 1) BEGIN t = t + a[i]; a[i] = a[i] + t; END;
  a[n + k] = 7;
  FOR (i = 0 - 2; i < n + k + 3; i = i + 1) BEGIN w = a[i] * 2 + w - a[n - i]; END;
  Elements = t + w * 3;
END;
)";

int32_t ElementsModel(int32_t n, int32_t k) {
  std::vector<int32_t> a;
  int32_t t = 0, u = 0;
  for (int32_t i = 0; i < n; i++) a.push_back(Wrap(int64_t(i) * 3 - k));
  for (int32_t i = 0; i < n; i++) {
    t = Wrap(int64_t(t) + a[size_t(i)]);
    a[size_t(i)] = Wrap(int64_t(a[size_t(i)]) + t);
  }
  if (size_t(n + k) >= a.size()) a.resize(size_t(n + k) + 1, -1);
  a[size_t(n + k)] = 7;
  auto at = [&](int32_t i) { return i < 0 || size_t(i) >= a.size() ? -1 : a[size_t(i)]; };
  for (int32_t i = -2; i < n + k + 3; i++) u = Wrap(Wrap(Wrap(int64_t(at(i)) * 2) + int64_t(u)) - at(n - i));
  return Wrap(int64_t(t) + Wrap(int64_t(u) * 3));
}

TEST_F(Loops, ArrayElementsInGroupsGiveWhatTheirInstructionsGiveAtEverySliceBudget) {
  const std::string body = Compiled(kElements);
  QslVerified v;
  char why[160] = {0};
  ASSERT_TRUE(QslVerifyCode(reinterpret_cast<const unsigned char*>(body.data()), int32_t(body.size()), &v, why,
                            int(sizeof why)))
      << why;
  int reads = 0, writes = 0;
  for (size_t i = 0; i < v.regOps.size(); i++) {
    const QslRegOp& o = v.regOps[i];
    reads += o.code / 18 == kRegElemGet;
    writes += o.code / 18 == kRegElemPut;
    if (o.last != 0) i++;  // the way record
  }
  // Loops take copies of the groups they go back to: at least one each.
  EXPECT_GE(reads, 4);
  EXPECT_GE(writes, 3);
  LoadParts({{"qsl/elements.qsl", body, 0, 0}});
  struct Case {
    int32_t n, k;
  };
  // No element before the first store (no buffer yet), growth past the
  // end, a store inside, a single element.
  for (const Case& c : {Case{40, 3}, Case{30, -5}, Case{0, 0}, Case{1, 2}, Case{2, -2}}) {
    const int32_t want = ElementsModel(c.n, c.k);
    for (int budget : {1, 2, 3, 5, 8, 13, kQslCallBudget}) {
      Push_long(0, exec);
      Push_long(c.n, exec);
      Push_long(c.k, exec);
      ASSERT_TRUE(Run("ELEMENTS", budget)) << c.n << " " << c.k << " at " << budget;
      EXPECT_EQ(Pop_long(exec), want) << c.n << " " << c.k << " at " << budget;
      EXPECT_EQ(exec->stackSz, 96);
    }
  }
}

// Longint fields of record locals in groups: a statement that stores a
// field (opened by a Get Var or by a Get Field), fields of two records in
// one statement, and a block's field, which the groups give back to the
// instructions (a block record has no register) at every round.
class FieldLoops : public VmTest {
 public:
  void SetUp() override {
    VmTest::SetUp();
    ResetDataDictionary();
    using namespace dictdecl;
    Declare({{RecordBegin, "LpRc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 30},
             {RecordField, "Qty", M4Long}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{dictdecl::BlockBegin, "LpBlock"}, {RecordField, "Count", M4Long}, {dictdecl::EndBlock}});
  }
  void TearDown() override {
    VmTest::TearDown();
    ResetDataDictionary();
  }
};

const char kFields[] = R"(
GLOBAL FUNCTION LONGINT Fields(LONGINT n, LONGINT k) BEGIN RECORD LpRc r, s; RECORD LpBlock b; LONGINT i, t;
  t = 0; r.SerNr = 5; s.Qty = 2; b.Count = 0;
  FOR (i = 0; i < n; i = i + 1) BEGIN
    r.Qty = i * 3 - k;
    r.SerNr = r.SerNr + r.Qty;
    t = t + r.SerNr - s.Qty;
    s.Qty = r.Qty * 2 + t;
    b.Count = t + 1;
    t = b.Count + t;
  END;
  Fields = t + r.SerNr * 7 + s.Qty;
END;
)";

int32_t FieldsModel(int32_t n, int32_t k) {
  int32_t t = 0, rSerNr = 5, rQty = 0, sQty = 2, count = 0;
  for (int32_t i = 0; i < n; i++) {
    rQty = Wrap(Wrap(int64_t(i) * 3) - int64_t(k));
    rSerNr = Wrap(int64_t(rSerNr) + rQty);
    t = Wrap(Wrap(int64_t(t) + rSerNr) - int64_t(sQty));
    sQty = Wrap(Wrap(int64_t(rQty) * 2) + int64_t(t));
    count = Wrap(int64_t(t) + 1);
    t = Wrap(int64_t(count) + t);
  }
  return Wrap(Wrap(int64_t(t) + Wrap(int64_t(rSerNr) * 7)) + int64_t(sQty));
}

TEST_F(FieldLoops, FieldsInGroupsGiveWhatTheirInstructionsGiveAtEverySliceBudget) {
  const std::string body = Compiled(kFields);
  QslVerified v;
  char why[160] = {0};
  ASSERT_TRUE(QslVerifyCode(reinterpret_cast<const unsigned char*>(body.data()), int32_t(body.size()), &v, why,
                            int(sizeof why)))
      << why;
  int reads = 0, writes = 0, openers = 0;
  for (size_t i = 0; i < v.regOps.size(); i++) {
    const QslRegOp& o = v.regOps[i];
    reads += o.code / 18 == kRegFieldGet;
    writes += o.code / 18 == kRegFieldPut;
    if (o.last != 0) i++;  // the way record
  }
  for (int32_t at = 8; at < v.codeEnd; at++)
    openers += v.IsStart(at) && v.ops[size_t(at)] == kFuseRegGroup && body[size_t(at)] == kOpGetField;
  EXPECT_GE(reads, 6);
  EXPECT_GE(writes, 4);
  EXPECT_GE(openers, 2);  // r.SerNr = r.SerNr + ... and t = b.Count + t
  LoadParts({{"qsl/fields.qsl", body, 0, 0}});
  struct Case {
    int32_t n, k;
  };
  for (const Case& c : {Case{50, 3}, Case{40, -70000}, Case{0, 0}, Case{1, 2}}) {
    const int32_t want = FieldsModel(c.n, c.k);
    for (int budget : {1, 2, 3, 5, 8, 13, kQslCallBudget}) {
      Push_long(0, exec);
      Push_long(c.n, exec);
      Push_long(c.k, exec);
      ASSERT_TRUE(Run("FIELDS", budget)) << c.n << " " << c.k << " at " << budget;
      EXPECT_EQ(Pop_long(exec), want) << c.n << " " << c.k << " at " << budget;
      EXPECT_EQ(exec->stackSz, 96);
    }
  }
}

// Parts of a text variable by a constant count (left and right straight
// from the variable's text) give what they give of a copy of the text,
// counted in characters: multi-byte characters, counts of 0 and past the
// end, an empty text, one kept inline and one in a block of its own.
const char kParts[] = R"(
GLOBAL FUNCTION STRING 255 Parts(STRING s) BEGIN STRING 255 c;
  c = s & "";
  Parts = left(s, 0) & "|" & left(s, 3) & "|" & left(s, 200) & "|" & right(s, 0) & "|" & right(s, 4) & "|" &
          right(s, 200) & "|" & left(c, 3) & "|" & right(c, 4);
END;
)";

TEST_F(Loops, PartsOfATextVariableAreThePartsOfItsCopy) {
  LoadParts({{"qsl/parts.qsl", Compiled(kParts), 0, 0}});
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"", "|||||||"},
      {"ab", "|ab|ab||ab|ab|ab|ab"},
      {"Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln",
       "|Gr\xC3\xBC|Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln||K\xC3\xB6ln|Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln|"
       "Gr\xC3\xBC|K\xC3\xB6ln"},
      {"Hello, World of script texts, and more", "|Hel|Hello, World of script texts, and more||more|"
                                                 "Hello, World of script texts, and more|Hel|more"},
  };
  for (const Case& c : cases) {
    for (int budget : {1, 2, 3, kQslCallBudget}) {
      Push_bytes("", 0, exec);
      Push_bytes(c.text, int(std::strlen(c.text)), exec);
      ASSERT_TRUE(Run("PARTS", budget)) << c.text << " at " << budget;
      hstring got;
      Pop_m4str(got, exec);
      EXPECT_EQ(std::string(got.data(), size_t(got.length())), c.want) << c.text << " at " << budget;
      EXPECT_EQ(exec->stackSz, 96);
    }
  }
}

}  // namespace
