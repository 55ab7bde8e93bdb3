// Entering and leaving fields beyond plain text: the typed text pending
// for a paste-special list, application codes, long text fields, the
// paste-special button and list, the idle task dropped on leaving, and
// the end of a record list's selection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/m4langstate.h"
#include "ctlfixture.h"
#include "defs/d8usererr.h"
#include "records/m4convert.h"
#include "startup/m4idle.h"

namespace {

constexpr const char kMemoUnit[] =
    "WINDOW MemoDClass BEGIN\n"
    "  WINDOWBEGIN(\"Memo\", MemoDClass, 3, \"\");\n"
    "  SETWRECT(20, 40, 620, 500);\n"
    "  USEVIEW(IVVc);\n"
    "  EditField(100, 20, 120, \"Customer\", 3, CustCode, false, \"CUSClass\");\n"
    "  EditField(100, 40, 60, \"Status\", 3, Status, false, \"\");\n"
    "  EditField(100, 60, 300, \"Memo\", 3, Memo, false, \"\");\n"
    "  EndWindow;\n"
    "END;\n";

std::vector<std::string> g_removed;
bool NoteRemoved(const char* key) {
  g_removed.push_back(key);
  return true;
}

class Editing : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits(kMemoUnit);
    w = Open("MemoDClass");
    ASSERT_GT(w, 0);
    SetRs(w, kRsNew);
  }
  void TearDown() override {
    ClearPendingTypedText();
    SetRemoveIdleTaskFn(static_cast<bool (*)(const char*)>(RemoveTask));
    CtlTest::TearDown();
  }
  int w = 0;
};

TEST_F(Editing, PendingTypedTextIsShownOnlyInItsWindow) {
  SetPendingTypedText(w, "typed so far");
  ASSERT_TRUE(EFGoto(short(w), 1, 1));
  EXPECT_EQ(EFText(w), "typed so far");
  EXPECT_TRUE(HeadlessWindowOf(w)->pasteButton) << "the field has a paste-special class";
  const int other = Open("MemoDClass");
  ASSERT_GT(other, 0);
  SetRs(other, kRsNew);
  ASSERT_TRUE(EFGoto(short(other), 1, 1));
  EXPECT_EQ(EFText(other), "");
  ClearPendingTypedText();
  ASSERT_TRUE(EFGoto(short(w), 2, 1));
  EXPECT_FALSE(HeadlessWindowOf(w)->pasteButton);
  EXPECT_EQ(EFText(w), "0");
}

TEST_F(Editing, TextFieldsKeepTheirWholeText) {
  // Longer than the 255 bytes a one-line editor carries.
  std::string memo;
  for (int i = 0; i < 40; i++) memo += "line " + std::to_string(i) + ";";
  ASSERT_GT(memo.size(), 255u);
  ASSERT_TRUE(EFGoto(short(w), 3, 1));
  EXPECT_EQ(EF3Text(w), "");
  const WindDesc* d = WindowDesc(w);
  ASSERT_NE(d->curcd, nullptr);
  // The user writes the memo in the text editor, then leaves the field.
  EF3Select(w, 3, memo);
  EFDesel(w);
  hstring stored;
  M4DToHStr(static_cast<char*>(GetRa(w)) + F4GetOff(iv, "Memo"), M4TextField, 0, stored, 0);
  EXPECT_EQ(std::string(stored.data(), size_t(stored.length())), memo);
  ASSERT_TRUE(EFGoto(short(w), 3, 1));
  EXPECT_EQ(EF3Text(w), memo) << "entering again shows the whole text";
}

TEST_F(Editing, AppCodesShowTheirTextAndStoreTheirCode) {
  // The status field shown as an application code.
  const_cast<Cdesc*>(GetCdescp(short(w), 1))->fieldType = M4AppCode;
  int16_t code = 12;
  std::memcpy(static_cast<char*>(GetRa(w)) + F4GetOff(iv, "Status"), &code, 2);
  ASSERT_TRUE(EFGoto(short(w), 2, 1));
  EXPECT_EQ(EFText(w), "12");
  Type(w, "31");
  EFDesel(w);
  std::memcpy(&code, static_cast<char*>(GetRa(w)) + F4GetOff(iv, "Status"), 2);
  EXPECT_EQ(code, 31);
}

TEST_F(Editing, LeavingAFieldDropsThePendingTaskAndClosesThePasteList) {
  g_removed.clear();
  SetRemoveIdleTaskFn(NoteRemoved);
  const int paste = Open("PlainWClass");
  ASSERT_GT(paste, 0);
  ASSERT_TRUE(EFGoto(short(w), 1, 1));
  WindowDesc(w)->pswn = paste;
  Type(w, "C1");
  EFDesel(w);
  ASSERT_EQ(g_removed.size(), 1u);
  EXPECT_EQ(g_removed[0], "AUTOPS");
  EXPECT_FALSE(WindowOpen(paste)) << "the paste-special list closes with the field";
  EXPECT_EQ(WindowDesc(w)->pswn, 0);
  EXPECT_EQ(FieldText(w, "CustCode"), "C1");
}

TEST_F(Editing, DeselectingAListSelectionForgetsTheRow) {
  WindDesc* d = WindowDesc(w);
  d->seltype = 3;
  d->selrow = 7;
  const int before = RepaintRequests();
  DeselectAll(w);
  EXPECT_EQ(d->selrow, -1);
  EXPECT_EQ(d->seltype, 0);
  EXPECT_TRUE(IsUpdateSet(w) || RepaintRequests() > before) << "the window is repainted";
}

}  // namespace

namespace {

// A date typed into a record's date field is read in the date order of
// the user's settings; text that names no date in that order is refused
// with a message (its number and the text typed) and the field keeps its
// date. ISO dates read as such in any order.
TEST_F(Editing, TypedDatesAreReadInTheSettingsOrderOrRefused) {
  // The settings: the thread's language state, with the date order set.
  m4LangState own;
  ClearLangState(&own);
  m4LangState* before = CurrentLangState();
  SetCurrentLangState(&own);
  m4LangState* lang = &own;
  const int w = Open("IVDClass");
  ASSERT_GT(w, 0);
  SetRs(w, kRsNew);
  const struct {
    int16_t order;
    const char* text;
    int day, month, year;  // 0: refused
  } cases[] = {
      {1, "30.12.2026", 30, 12, 2026}, {0, "30.12.2026", 0, 0, 0}, {1, "2026-12-30", 30, 12, 2026},
      {0, "2026-12-30", 30, 12, 2026}, {0, "12/30/2026", 30, 12, 2026}, {1, "12/30/2026", 0, 0, 0},
      {1, "31.02.2026", 0, 0, 0},      {0, "31.02.2026", 0, 0, 0},
  };
  for (const auto& c : cases) {
    lang->dateOrder = c.order;
    m4date* field = reinterpret_cast<m4date*>(static_cast<char*>(GetRa(w)) + F4GetOff(iv, "InvDate"));
    *field = m4date{1, 1, 2001, 0};
    UserErrorCollection messages;
    EXPECT_TRUE(EFGoto(short(w), 4, 1)) << c.text;
    Type(w, c.text);
    EFDesel(w);
    field = reinterpret_cast<m4date*>(static_cast<char*>(GetRa(w)) + F4GetOff(iv, "InvDate"));
    const bool refused = c.day == 0;
    const std::string what = std::string("order ") + std::to_string(c.order) + " \"" + c.text + "\"";
    EXPECT_EQ(field->day, refused ? 1 : c.day) << what;
    EXPECT_EQ(field->month, refused ? 1 : c.month) << what;
    EXPECT_EQ(field->year, refused ? 2001 : c.year) << what;
    const CollectedUserError& said = messages.collected();
    EXPECT_EQ(said.number, refused ? 1593 : -1) << what;
    if (refused) {
      EXPECT_EQ(said.text, c.text) << what;
    }
  }
  SetCurrentLangState(before);
}

}  // namespace
