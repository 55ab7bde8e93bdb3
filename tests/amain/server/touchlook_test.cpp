// Touch-screen look, account ranges and list-action classes.
#include <gtest/gtest.h>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4touchlook.h"

namespace {

hstring TouchH(const char* text) {
  hstring h;
  h.copyc(text);
  return h;
}

TEST(AccountRanges, ColonMakesARangeOtherSeparatorsSingleAccountsAndBlanksOrSemicolonsEndTheList) {
  struct Case {
    const char* list;
    const char* account;
    bool in;
  };
  const Case cases[] = {
      {"1000:1999", "1500", true},   {"1000:1999", "1999", true},  {"1000:1999", "2000", false},
      {"1000-1999", "1500", false},  {"1000-1999", "1999", true},  {"1000:", "1000", true},
      {"1000:", "1500", false},      {"1000;2000", "2000", false}, {"1000;2000", "1000", true},
      {"1000 ,2000", "2000", false}, {"1000 ,2000", "1000", true}, {"1000 :1999", "1500", false},
      {"1000,2000", "2000", true},   {"", "1000", false},          {"  4000", "4000", true},
      {"1000 2000", "2000", true},
  };
  for (const Case& c : cases) EXPECT_EQ(AccInRange(TouchH(c.account), TouchH(c.list)), c.in) << c.list << " / " << c.account;
}

TEST(TouchLook, FixedClassesAlwaysSessionClassesByTheFlagOthersNever) {
  CloseAllSessions();
  const m4_slot_id saved = GetThreadSlotno();
  const m4_slot_id slot = OpenSession("ANN", -1);
  SetThreadSlotno(slot);
  EXPECT_TRUE(TouchScreenLook("RestAccDClass"));
  EXPECT_FALSE(TouchScreenLook("IVDClass"));
  EXPECT_FALSE(TouchScreenLook("CUDClass"));
  SetSlotTouchLook(slot, true);
  EXPECT_TRUE(TouchScreenLook("IVDClass"));
  EXPECT_FALSE(TouchScreenLook("ivdclass"));
  SetThreadSlotno(-1);
  EXPECT_FALSE(TouchScreenLook("IVDClass"));
  SetThreadSlotno(saved);
  CloseAllSessions();
  EXPECT_EQ(ClassifyRl(0), 2);
  EXPECT_EQ(ClassifyRl(7), -1);
}

}  // namespace
