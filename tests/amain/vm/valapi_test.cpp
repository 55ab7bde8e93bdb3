// The scalar value API: conversions by their rules and the checks of pops.
#include <gtest/gtest.h>

#include <cmath>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "testenv.h"
#include "vm/m4execarea.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

glExecType* ThreadExec() {
  glExecType* exec = GetThreadExec();
  return exec ? exec : NewExecp();
}

std::string ValTopText(glExecType* exec) {
  hstring s;
  Pop_m4str(s, exec);
  return std::string(s.data(), size_t(s.length()));
}

TEST(ValApi, StringsUpTo27BytesStayInline) {
  glExecType* exec = ThreadExec();
  std::string s27(27, 'x'), s28(28, 'y');
  Push_dim_str(s27.data(), 27, 0, exec);
  EXPECT_EQ(exec->top->flag, 1);
  Push_dim_str(s28.data(), 28, 0, exec);
  EXPECT_EQ(exec->top->flag, 0);
  Push_dim_str("", 0, 0, exec);
  EXPECT_EQ(exec->top->flag, 1);
  EXPECT_EQ(ValTopText(exec), "");
  EXPECT_EQ(ValTopText(exec), s28);
  EXPECT_EQ(ValTopText(exec), s27);
}

TEST(ValApi, ConversionTable) {
  glExecType* exec = ThreadExec();
  struct Case {
    std::function<void()> push;
    void (*cvt)(glExecType*);
    std::function<void()> check;
    const char* what;
  };
  m4val val70000;
  SetM4IntVal(&val70000, 70000);
  Case cases[] = {
      {[&] { Push_cstr("FALSE", exec); }, Cvt_bool, [&] { EXPECT_EQ(Pop_bool(exec), 0); }, "FALSE"},
      {[&] { Push_cstr("False", exec); }, Cvt_bool, [&] { EXPECT_EQ(Pop_bool(exec), 0); }, "False"},
      {[&] { Push_cstr("0", exec); }, Cvt_bool, [&] { EXPECT_EQ(Pop_bool(exec), 0); }, "0"},
      {[&] { Push_cstr("00", exec); }, Cvt_bool, [&] { EXPECT_EQ(Pop_bool(exec), 1); }, "00"},
      {[&] { Push_cstr(" 0", exec); }, Cvt_bool, [&] { EXPECT_EQ(Pop_bool(exec), 1); }, "blank 0"},
      {[&] { Push_cstr("no", exec); }, Cvt_bool, [&] { EXPECT_EQ(Pop_bool(exec), 1); }, "no"},
      {[&] { Push_cstr("70000", exec); }, Cvt_int, [&] { EXPECT_EQ(Pop_int(exec), 4464); }, "string 70000"},
      {[&] { Push_val(val70000, exec); }, Cvt_int, [&] { EXPECT_EQ(Pop_int(exec), 32767); }, "val 70000"},
      {[&] { Push_cstr("", exec); }, Cvt_long, [&] { EXPECT_EQ(Pop_long(exec), -1); }, "empty to long"},
      {[&] { Push_ulong64((1ull << 32) + 1, exec); }, Cvt_long, [&] { EXPECT_EQ(Pop_long(exec), 1); }, "2^32+1"},
      {[&] { Push_real(1e12, exec); }, Cvt_long, [&] { EXPECT_EQ(Pop_long(exec), INT32_MAX); }, "huge real"},
      {[&] { Push_real(-1e12, exec); }, Cvt_long, [&] { EXPECT_EQ(Pop_long(exec), INT32_MIN); }, "-huge real"},
      {[&] { Push_real(std::nan(""), exec); }, Cvt_long, [&] { EXPECT_EQ(Pop_long(exec), 0); }, "NaN"},
      {[&] { Push_real(1e12, exec); }, Cvt_int, [&] { EXPECT_EQ(Pop_int(exec), -1); }, "huge real to int"},
      {[&] { Push_real(-2.9, exec); }, Cvt_ulong64, [&] { EXPECT_EQ(Pop_ulong64(exec), ~0ull - 1); }, "-2.9"},
      {[&] { Push_cstr("", exec); }, Cvt_ulong64, [&] { EXPECT_EQ(Pop_ulong64(exec), ~0ull); }, "empty u64"},
      {[&] { Push_ulong64(1ull << 63, exec); }, Cvt_str,
       [&] { EXPECT_EQ(ValTopText(exec), "-9223372036854775808"); }, "2^63 text"},
      {[&] {
         M4TimeRec t{-1, 0, 0, 0};
         Push_time(&t, exec);
       },
       Cvt_str, [&] { EXPECT_EQ(ValTopText(exec), ""); }, "blank time"},
      {[&] { Push_long(-42, exec); }, Cvt_str, [&] { EXPECT_EQ(ValTopText(exec), "-42"); }, "long text"},
  };
  for (Case& c : cases) {
    c.push();
    c.cvt(exec);
    c.check();
    EXPECT_EQ(exec->stackSz, 96) << c.what;
  }
}

TEST(ValApi, BlankTests) {
  glExecType* exec = ThreadExec();
  M4TimeRec blankTime{-1, -1, -1, -1};
  Push_time(&blankTime, exec);
  EXPECT_FALSE(Tos_blanktest(exec));
  Pop_nul(exec);
  Push_long(-1, exec);
  EXPECT_TRUE(Tos_blanktest(exec));
  Pop_nul(exec);
  std::string s300(300, 'z');
  Push_hstr(hstring().copy_data(s300.data(), 300), exec);
  EXPECT_FALSE(Tos_blanktest(exec));
  EXPECT_EQ(ValTopText(exec).size(), 255u);
}

TEST(ValApi, PopStrpCutsWithoutSplittingACharacter) {
  glExecType* exec = ThreadExec();
  std::string s(254, 'a');
  s += "\xC3\xA9";  // a two-byte character across byte 255
  s += std::string(44, 'b');
  Push_bytes(s.data(), int(s.size()), exec);
  char p[256];
  Pop_strp(p, exec);
  EXPECT_EQ(static_cast<unsigned char>(p[0]), 254);
}

TEST(ValApi, PopsCheckTheCellType) {
  // Outside a script run a wrong type stops the program; inside one it
  // ends the run (see the interpreter tests).
  glExecType* exec = ThreadExec();
  Push_int(1, exec);
  char p[256];
  EXPECT_DEATH(Pop_strp(p, exec), "Unkown type in Pop_strp");
  ValRect r;
  EXPECT_DEATH(Pop_rect(&r, exec), "Unkown type in Pop_rect");
  EXPECT_DEATH(Pop_long((Push_real(1, exec), exec)), "Unkown type in Pop_long");
  EXPECT_DEATH(Cvt_str((Push_roundoff(7, exec), exec)), "Can't convert roundoff to string");
  Pop_nul(exec);
}

}  // namespace
