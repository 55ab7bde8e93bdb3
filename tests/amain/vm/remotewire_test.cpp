// Script values on the wire: the bytes each type is written as, values
// that come back as they went, and hostile bytes that are refused without
// leaving anything on the data stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "base/stringhash.h"
#include "testenv.h"
#include "vm/m4arrays.h"
#include "vm/m4execarea.h"
#include "vm/m4remotewire.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "vm/m4vars.h"
#include "wire/c4memreader.h"

namespace {

glExecType* Exec() {
  glExecType* exec = GetThreadExec();
  return exec ? exec : NewExecp();
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 3) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Writes the top cell as a typed value and pops it; the bytes written.
std::string SendTop(glExecType* exec, bool* ok = nullptr) {
  m4area* area = NewM4Area();
  const bool sent = SendStackItem(area, stack_type(exec->top->type), exec->top, false);
  if (ok) *ok = sent;
  Pop_nul(exec);
  hstring bytes;
  M4AreaToHStr(area, bytes);
  FreeM4Area(area);
  return std::string(bytes.data(), size_t(bytes.length()));
}

// Reads one typed value onto the stack; whether it was taken.
bool Receive(glExecType* exec, const std::string& bytes) {
  mem_reader in;
  in.set(bytes.data(), int32_t(bytes.size()), 0);
  bool ok = true;
  RecAndPush(exec, in, STYP_UNK, &ok, nullptr, false, kErrorLog);
  return ok;
}

std::string TopText(glExecType* exec) {
  hstring s;
  Cvt_str(exec);
  Pop_m4str(s, exec);
  return std::string(s.data(), size_t(s.length()));
}

class RemoteWire : public ::testing::Test {
 protected:
  void SetUp() override {
    exec = Exec();
    depth = StackDepth(exec);
  }
  void TearDown() override { EXPECT_EQ(StackDepth(exec), depth) << "cells left on the stack"; }
  glExecType* exec = nullptr;
  int depth = 0;
};

TEST_F(RemoteWire, BytesOfEachForm) {
  struct Case {
    const char* what;
    void (*push)(glExecType*);
    const char* hex;
  } cases[] = {
      {"longint", [](glExecType* e) { Push_long(5, e); }, "00 0C 00 00 00 05"},
      {"int", [](glExecType* e) { Push_int(-2, e); }, "00 02 FF FE"},
      {"string, odd length padded", [](glExecType* e) { Push_cstr("abc", e); }, "00 04 00 00 00 03 61 62 63 00"},
      {"empty string", [](glExecType* e) { Push_cstr("", e); }, "00 04 00 00 00 00"},
      {"blank date", [](glExecType* e) {
         m4date d;
         ClearDate(&d);
         Push_date(&d, e);
       }, "00 0D FF FF"},
      {"blank time", [](glExecType* e) {
         M4TimeRec t;
         std::memset(&t, 0xFF, sizeof t);
         Push_time(&t, e);
       }, "00 11 FF 00"},
      {"blank duration", [](glExecType* e) {
         M4DurationRec d;
         std::memset(&d, 0xFF, sizeof d);
         Push_duration(&d, e);
       }, "00 1C FF FF"},
      {"roundoff", [](glExecType* e) { Push_roundoff(0x01020304u, e); }, "00 1D 04 00 01 00 02 00 03 00"},
  };
  for (const Case& c : cases) {
    c.push(exec);
    EXPECT_EQ(Hex(SendTop(exec)), c.hex) << c.what;
  }
}

TEST_F(RemoteWire, ValuesComeBackAsTheyWent) {
  const std::string longText(300, 'q');
  struct Case {
    const char* what;
    void (*push)(glExecType*);
    int type;
  } cases[] = {
      {"bool", [](glExecType* e) { Push_bool(1, e); }, STYP_BOOL},
      {"real 1.5", [](glExecType* e) { Push_real(1.5, e); }, STYP_REAL},
      {"long string", [](glExecType* e) { Push_cstr(std::string(300, 'q').c_str(), e); }, STYP_STR},
      {"val", [](glExecType* e) {
         m4val v;
         SetM4Val(&v, 12.25);
         Push_val(v, e);
       }, STYP_VAL},
      {"date", [](glExecType* e) {
         m4date d{};
         d.year = 2026;
         d.month = 12;
         d.day = 14;
         Push_date(&d, e);
       }, STYP_DATE},
      {"uuid", [](glExecType* e) {
         m4_uuid_t u;
         for (int i = 0; i < 20; i++) u.bytes[i] = uint8_t(i * 7);
         Push_uuid(&u, e);
       }, STYP_UUID},
      {"ulong64", [](glExecType* e) { Push_ulong64(0x8000000000000001ull, e); }, STYP_ULONG64},
  };
  for (const Case& c : cases) {
    c.push(exec);
    PushCopy(exec, exec->top);
    const std::string want = TopText(exec);
    const std::string bytes = SendTop(exec);
    ASSERT_TRUE(Receive(exec, bytes)) << c.what;
    EXPECT_EQ(exec->top->type, c.type) << c.what;
    EXPECT_EQ(TopText(exec), want) << c.what;
  }
}

TEST_F(RemoteWire, ArraysOfStringsAndNumbers) {
  void* strings = nullptr;
  StrBlock a{1, const_cast<char*>("a")}, c{1, const_cast<char*>("c")};
  ASSERT_TRUE(PutArrArea(&strings, 0, &a, 8, STYP_STR, nullptr));
  ASSERT_TRUE(PutArrArea(&strings, 2, &c, 8, STYP_STR, nullptr));  // element 1 stays blank
  Push_arr(STYP_STR, nullptr, nullptr, 20, strings, exec);
  ASSERT_TRUE(Receive(exec, SendTop(exec)));
  ASSERT_EQ(exec->top->type, STYP_ARR);
  ASSERT_EQ(ArraySize(exec->top, nullptr), 3);
  for (int i = 0; i < 3; i++) {
    StrBlock* elem = nullptr;
    std::memcpy(&elem, static_cast<char*>(exec->top->arr.buffer) + 8 * i, sizeof elem);
    ASSERT_NE(elem, nullptr);
    EXPECT_EQ(std::string(elem->text ? elem->text : "", size_t(elem->len)), i == 0 ? "a" : i == 1 ? "" : "c");
  }
  EXPECT_EQ(exec->top->arr.strLen, 20);
  Pop_nul(exec);

  void* longs = nullptr;
  for (int32_t i = 0; i < 1000; i++) ASSERT_TRUE(PutArrArea(&longs, i, &i, 4, STYP_LONGINT, nullptr));
  Push_arr(STYP_LONGINT, nullptr, nullptr, 0, longs, exec);
  ASSERT_TRUE(Receive(exec, SendTop(exec)));
  ASSERT_EQ(ArraySize(exec->top, nullptr), 1000);
  EXPECT_EQ(static_cast<int32_t*>(exec->top->arr.buffer)[999], 999);
  Pop_nul(exec);

  // Elements that hold addresses have no wire form.
  void* areas = nullptr;
  m4area* one = NewM4Area();
  ASSERT_TRUE(PutArrArea(&areas, 0, one, 8, STYP_AREA, nullptr));
  FreeM4Area(one);
  Push_arr(STYP_AREA, nullptr, nullptr, 0, areas, exec);
  bool sent = true;
  (void)SendTop(exec, &sent);
  EXPECT_FALSE(sent);
}

TEST_F(RemoteWire, VectorsCarryKeysWithoutTypeTagsAndMatchAnyCase) {
  stack_atom* cell = PushCell(exec);
  std::memset(static_cast<void*>(cell), 0, sizeof *cell);
  cell->type = STYP_VECTOR;
  cell->vec.elemType = STYP_LONGINT;
  cell->vec.map = new stringhash(dispose_stack_atom, dup_stack_atom);
  hstring key;
  Push_long(7, exec);
  cell->vec.map->set_tag(key.copyc("Ab"), dup_stack_atom(exec->top));
  Pop_nul(exec);
  const std::string bytes = SendTop(exec);
  EXPECT_EQ(Hex(bytes), "00 1B 00 0C 00 00 00 02 41 42 00 00 00 07 00 00 00 00");
  ASSERT_TRUE(Receive(exec, bytes));
  ASSERT_EQ(exec->top->type, STYP_VECTOR);
  auto* value = static_cast<stack_atom*>(exec->top->vec.map->find_utag(key.copyc("aB")));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->lval, 7);
  Pop_nul(exec);
}

// Each body is refused: the flag is cleared and nothing stays pushed.
TEST_F(RemoteWire, HostileValuesAreRefused) {
  const char* cases[] = {
      "00 14",                                  // a record field: no wire form
      "00 08 00 00",                            // a record pointer
      "00 04 7F FF FF FF 61 62",                // a string longer than the body
      "00 13 00 00 00 04 00 00 7F FF FF FF",    // a string array counting more than the body holds
      "00 13 00 00 00 0C 00 00 00 00 00 06 01 02 03 04 05 06",  // longs of 6 bytes
      "00 13 00 00 00 15 00 00 00 00 00 08 01 02 03 04 05 06 07 08",  // an area array: addresses
      "00 1B 00 0C 00 00 00 02 41 42 00 00 00 07",  // a vector without its end
      "00 07 00 00 00 02 5A 5A 00 00 00 00",    // a record of an unknown register
      "00 0C 00 00",                            // a longint cut short
  };
  LogCapture log;
  for (const char* hex : cases) {
    EXPECT_FALSE(Receive(exec, Bytes(hex))) << hex;
    EXPECT_EQ(StackDepth(exec), depth) << hex;
  }
}

}  // namespace

#include "vm/m4remote.h"

namespace {

// A received value fits an argument only as declared: an array (vector)
// for an ARRAY (VECTOR) argument, never for a scalar passed by VAR.
TEST(RemoteCallArguments, ValuesFitOnlyTheirOwnKindOfArgument) {
  stack_atom scalar{}, array{}, vector{};
  scalar.type = STYP_LONGINT;
  array.type = STYP_ARR;
  array.arr.elemType = STYP_LONGINT;
  vector.type = STYP_VECTOR;
  vector.vec.elemType = STYP_LONGINT;
  struct Case {
    const stack_atom* value;
    int refByte;
    bool fits;
  } cases[] = {
      {&scalar, 0, true},          {&scalar, kDescByVar, true},  {&scalar, kDescArray, false},
      {&array, kDescByVar, false},  {&array, 0, false},          {&array, kDescArray, true},
      {&vector, kDescByVar, false}, {&vector, kDescVector, true}, {&vector, kDescArray, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallValueFits(c.value, STYP_LONGINT, c.refByte), c.fits) << int(c.value->type) << " " << c.refByte;
  }
  EXPECT_FALSE(CallValueFits(&array, STYP_STR, kDescArray));
}

}  // namespace
