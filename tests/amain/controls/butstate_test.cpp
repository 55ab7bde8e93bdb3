// Button and toolbar states: the four command flags by window type, record
// state, compile type and mother window, the class's "ButtonFlags" hook,
// the push buttons they reach and the browse flags of the menu.
#include <string>

#include "amain/commands/cmdfixture.h"
#include "controls/w4butstate.h"
#include "lists/u4rlselect.h"
#include "defs/d8controls.h"
#include "winmgr/w4defs.h"

namespace {

constexpr const char kButtonUnits[] =
    "WINDOW BtnDClass BEGIN WINDOWBEGIN(\"Buttons\", BtnDClass, 3, \"\"); USEVIEW(CUVc); "
    "PushButton(10, 10, 60, 30, 3, \"New\"); PushButton(70, 10, 120, 30, 8, \"OK\"); "
    "PushButton(130, 10, 180, 30, 8, \"Save\"); PushButton(190, 10, 240, 30, 5, \"Restore\"); EndWindow; END;\n"
    "GLOBAL PROCEDURE US2DClassButtonFlags(INTEGER wn, VAR BOOLEAN newf, VAR BOOLEAN dupf, VAR BOOLEAN okf, "
    "VAR BOOLEAN restf) BEGIN restf = true; newf = false; END;\n"
    "WINDOW FixedDClass BEGIN WINDOWBEGIN(\"Fixed\", FixedDClass, 3, \"\"); USEVIEW(CUVc); BROWSEBUTTONS(false); "
    "EndWindow; END;\n";

struct Flags {
  bool dup, nw, ok, rest;
  bool operator==(const Flags&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Flags& f) {
  return o << "dup " << f.dup << " new " << f.nw << " ok " << f.ok << " restore " << f.rest;
}
// The enabled flags of the window's push buttons with the action code.
std::vector<int> Active(int wn, int code) {
  std::vector<int> out;
  for (int cn = 0; cn < WdCntControls(short(wn)); cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->kind == k4PushButton && cd->value[2] == code) out.push_back(WindowAcd(wn, cn)->active);
  }
  return out;
}

Flags Of(int wn) {
  Flags f{};
  SetButFlags(wn, &f.dup, &f.nw, &f.ok, &f.rest);
  return f;
}

class ButStateTest : public CmdTest {};

TEST_F(ButStateTest, RecordWindowsByStateMotherAndHook) {
  LoadUnits(kButtonUnits);
  EXPECT_EQ(Of(0), (Flags{false, false, false, false}));
  const int w = Open("CUDClass", Customer("A", "a"));
  EXPECT_EQ(Of(w), (Flags{true, true, false, false}));
  SetRs(w, kRsNew);
  EXPECT_EQ(Of(w), (Flags{true, true, true, true}));
  SetRs(w, kRsChanged);
  EXPECT_EQ(Of(w), (Flags{true, true, true, true}));
  SetRs(w, 0);
  WindowDesc(w)->accesslevel = 2;
  EXPECT_EQ(Of(w), (Flags{false, false, false, false}));
  WindowDesc(w)->accesslevel = 0;
  // A window opened from another never offers New or Duplicate.
  const int child = Open("CUDClass", Customer("B", "b"), short(w));
  SetRs(child, kRsNew);
  EXPECT_EQ(Of(child), (Flags{false, false, true, true}));
  // The class's hook may turn on what the rules turned off.
  const int hooked = Open("US2DClass", Customer("C", "c"));
  EXPECT_EQ(Of(hooked), (Flags{true, false, false, true}));
}

TEST_F(ButStateTest, ListsOfferDuplicateForOneSelectedRow) {
  LoadUnits(kButtonUnits);
  const int32_t a = Store("A", "a"), b = Store("B", "b");
  const int list = Open("CULClass");
  RLSetSelectionIDs(list, {a});
  EXPECT_EQ(Of(list), (Flags{true, true, true, false}));
  RLSetSelectionIDs(list, {a, b});
  EXPECT_EQ(Of(list), (Flags{false, true, true, false}));
  WindowDesc(list)->accesslevel = 7;
  EXPECT_EQ(Of(list), (Flags{false, true, false, false}));
  WindowDesc(list)->accesslevel = 6;
  EXPECT_EQ(Of(list), (Flags{false, false, false, false}));
}

TEST_F(ButStateTest, PushButtonsFollowTheirCodeAndBrowseFlags) {
  LoadUnits(kButtonUnits);
  const int w = Open("BtnDClass", Customer("A", "a"));
  ButStat(w, kButOk, false);
  ButStat(w, kButNew, true);
  EXPECT_EQ(Active(w, kButNew), std::vector<int>{1});
  // Every button of the code (the definition's two and the furniture's).
  const std::vector<int> okOff = Active(w, kButOk);
  EXPECT_GE(okOff.size(), 2u);
  EXPECT_EQ(okOff, std::vector<int>(okOff.size(), 0));
  ButStat(w, kButOk, true);
  EXPECT_EQ(Active(w, kButOk), std::vector<int>(okOff.size(), 1));

  SetToolbarDirty();
  ToolWEnabling(w);
  EXPECT_FALSE(ToolbarDirty());

  bool prev = false, next = false;
  const int rec = Open("CUDClass", Customer("B", "b"));
  BookStatus(rec, &prev, &next);
  EXPECT_TRUE(prev && next);
  SetRs(rec, kRsNew);
  BookStatus(rec, &prev, &next);
  EXPECT_FALSE(prev || next);
  // The definition without the browse flag.
  BookStatus(Open("FixedDClass", Customer("C", "c")), &prev, &next);
  EXPECT_FALSE(prev || next);
  BookStatus(Open("MonthWClass"), &prev, &next);
  EXPECT_TRUE(prev && next);
}

}  // namespace
