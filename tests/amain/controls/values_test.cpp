// Control values beyond plain fields (sets, radio groups, column
// visibility, window variables of the wrong type), field names, the
// geometry of icons, list labels, system lists and matrix cells, and the
// script hooks of subsets, New, printing, paste names and telephony.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ctlfixture.h"
#include "defs/d8usererr.h"
#include "output/r4media.h"
#include "winmgr/w4vars.h"

namespace {

constexpr const char kScriptHooks[] =
    "GLOBAL FUNCTION BOOLEAN IVDClassUpdateWindowSubset(INTEGER wn, VAR STRING subset) BEGIN\n"
    "  LogText(0, \"subset \" & wn & \" \" & subset);\n"
    "  subset = subset & \"-narrowed\";\n"
    "  IVDClassUpdateWindowSubset = true;\n"
    "END;\n"
    "GLOBAL FUNCTION STRING 255 IVDClassSpecPasteName(INTEGER wn, STRING name) BEGIN\n"
    "  IVDClassSpecPasteName = name & \"Special\";\n"
    "END;\n"
    "GLOBAL FUNCTION STRING 40 ArtCodePasteSpecialWindowClass(STRING name) BEGIN\n"
    "  ArtCodePasteSpecialWindowClass = \"INVcSClass\";\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN OnPhoneCallConnected2(INTEGER wn, STRING nr, STRING nm, STRING third, "
    "INTEGER dir, VAR LONGINT v, INTEGER idkind) BEGIN\n"
    "  LogText(0, \"call2 \" & wn & \" \" & nr & \" \" & nm & \" \" & dir & \" \" & v & \" \" & idkind);\n"
    "  v = v + 10;\n"
    "  OnPhoneCallConnected2 = false;\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN OnPhoneCallConnected3(INTEGER wn, STRING nr, STRING nm, STRING third, "
    "INTEGER dir, VAR LONGINT v, INTEGER extra, INTEGER idkind) BEGIN\n"
    "  LogText(0, \"call3 \" & v & \" \" & extra & \" \" & idkind);\n"
    "  v = v * 2;\n"
    "  OnPhoneCallConnected3 = true;\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN IVDClassCommandNew(INTEGER wn) BEGIN\n"
    "  LogText(0, \"new \" & wn);\n"
    "  IVDClassCommandNew = true;\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN IVDClassOnOpenWindow(INTEGER wn) BEGIN\n"
    "  LogText(0, \"open \" & wn);\n"
    "  IVDClassOnOpenWindow = true;\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN IVDClassPrint(INTEGER wn, BOOLEAN preview) BEGIN\n"
    "  LogText(0, \"print \" & wn & \" \" & preview);\n"
    "  IVDClassPrint = false;\n"
    "END;\n"
    "GLOBAL FUNCTION INTEGER IVDClassSelectSetToPaste(INTEGER wn, STRING fld) BEGIN\n"
    "  LogText(0, \"set to paste \" & wn & \" \" & fld);\n"
    "  IVDClassSelectSetToPaste = 7;\n"
    "END;\n"
    "GLOBAL FUNCTION BOOLEAN INVcSClassOnOpenPaste(INTEGER wn, STRING text) BEGIN\n"
    "  LogText(0, \"paste open \" & wn & \" \" & text);\n"
    "  INVcSClassOnOpenPaste = true;\n"
    "END;\n";

class Values : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits(kScriptHooks);
    w = Open("IVDClass");
    ASSERT_GT(w, 0);
  }
  // A copy of the window's first edit field, bound to a window variable.
  Cdesc VarControl(const char* name) {
    Cdesc cd = *GetCdescp(short(w), 0);
    cd.fieldOffset = -1;
    cd.pUnboundName[0] = uint8_t(std::strlen(name));
    std::memcpy(cd.pUnboundName + 1, name, std::strlen(name));
    return cd;
  }
  int w = 0;
};

TEST_F(Values, WindowVariablesStoreOnlyIntoTheirOwnType) {
  PutWnLong(short(w), "count", 5, exec);
  PutWnCStr(short(w), "label", "Alpha");
  struct Case {
    const char* name;
    int setTo;
    bool changed;
    int reads;
  } cases[] = {
      {"count", 7, true, 7},     // an integer variable takes the value
      {"count", 7, false, 7},    // the same value again: no change
      {"label", 3, false, 0},    // a text variable is not an integer one
      {"missing", 3, false, 0},  // nor is a missing one
      {"$company", 9, false, WindowCompany(w)},
  };
  for (const Case& c : cases) {
    const Cdesc cd = VarControl(c.name);
    EXPECT_EQ(SetControlIntValue(w, &cd, c.setTo), c.changed) << c.name;
    EXPECT_EQ(GetControlIntValue(w, &cd), c.reads) << c.name;
  }
  Cdesc text = VarControl("label");
  EXPECT_FALSE(SetControlStringValue(w, &text, hstring().copyc("ALPHA"))) << "a change of case only";
  EXPECT_EQ(std::string(GetWnStr(short(w), "label").data(), 5), "ALPHA");
  Cdesc number = VarControl("count");
  EXPECT_FALSE(SetControlStringValue(w, &number, hstring().copyc("x"))) << "text into an integer variable";
  EXPECT_EQ(GetControlFieldType(w, &number), -1);
  Cdesc company = VarControl("$company");
  EXPECT_EQ(GetControlFieldType(w, &company), M4Int);
  EXPECT_EQ(GetControlFieldType(w, GetCdescp(short(w), 1)), M4Str);
}

TEST_F(Values, RadioGroupsAndSetsReadTheBoundField) {
  // Two radio buttons over the customer code field (a string group) and
  // a set value read through the integer and the string forms.
  Cdesc a = *GetCdescp(short(w), 1), b = a;
  a.kind = b.kind = k4RadioButton;
  a.style = b.style = 4;
  a.pText1[0] = 3, std::memcpy(a.pText1 + 1, "C01", 3);
  b.pText1[0] = 3, std::memcpy(b.pText1 + 1, "C02", 3);
  hstring v;
  EXPECT_TRUE(SetControlStringValue(w, &a, hstring().copyc("C02")));
  GetControlStringValue(w, &a, v);
  EXPECT_EQ(std::string(v.data(), size_t(v.length())), "C02");
  unsigned char text[256] = {0};
  int number = -5;
  Cdesc set = a;
  set.command = 0;  // a set that has no entries: the code stays itself
  GetControlSetValue(w, &set, text, &number);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "C02");
  EXPECT_EQ(number, 0);
  Cdesc ints = VarControl("count");
  PutWnLong(short(w), "count", 4, exec);
  ints.command = -11;
  GetControlSetValue(w, &ints, text, &number);
  EXPECT_EQ(number, 4) << "set -11 takes the integer form";
  Cdesc other = VarControl("count");
  other.command = 5;  // a variable is read in the string form
  number = -5;
  GetControlSetValue(w, &other, text, &number);
  EXPECT_EQ(number, 0);
}

TEST_F(Values, ColumnVisibilityNamesNeedTheirClosingBracket) {
  // The window has no record list: every column reads hidden and cannot be
  // shown; a name without "]" is an ordinary variable.
  Cdesc col = VarControl("%colvis[3]");
  EXPECT_EQ(GetControlIntValue(w, &col), 0);
  EXPECT_FALSE(SetControlIntValue(w, &col, 0));
  PutWnLong(short(w), "%colvis[3", 6, exec);
  Cdesc plain = VarControl("%colvis[3");
  EXPECT_EQ(GetControlIntValue(w, &plain), 6);
}

TEST_F(Values, FieldNamesOfControlsAndCells) {
  hstring name;
  EFGetFnFieldname(w, 2, name);
  EXPECT_EQ(std::string(name.data(), size_t(name.length())), "CustCode");
  EFGetFnFieldname(w, Cell(w, 3, 2), name);
  EXPECT_EQ(std::string(name.data(), size_t(name.length())), "Spec");
  EFGetFnFieldname(w, 0, name);
  EXPECT_EQ(name.length(), 0);
  EXPECT_EQ(GetFieldCn(w, "Addr0"), 2);
  EXPECT_EQ(GetFieldCn(w, "Math"), -1) << "no control shows the matrix field by offset";
  EXPECT_EQ(GetFieldCn(w, "NoSuchField"), -1);
  EXPECT_FALSE(WindowHasListWithLines(w));
}

TEST_F(Values, GeometryOfIconsListsAndCells) {
  M4Rect win;
  OSWindowRect(w, &win);
  Cdesc icon = *GetCdescp(short(w), 0);
  icon.tile = 0;
  struct Case {
    int ix, iy, x, y;
  } cases[] = {{10, 20, 10, 20}, {-30, -5, win.right - 30, win.bottom - 5}};
  for (const Case& c : cases) {
    icon.posX = int16_t(c.ix), icon.posY = int16_t(c.iy);
    int x = 0, y = 0;
    GetBicPos(w, &icon, &x, &y);
    EXPECT_EQ(x, c.x) << c.ix;
    EXPECT_EQ(y, c.y) << c.iy;
  }
  M4Rect r{10, 20, -30, -40};
  EXPECT_EQ(CalcSyslistRect(w, &r), win.right - 40 + 2 - 1);
  // Cell rectangles lie side by side from the matrix's left edge; the
  // description column has a paste flag only when it has a class.
  M4Rect m, cell;
  GetMRect(w, 0, &m);
  bool paste = true;
  EXPECT_FALSE(MatSetRect(w, 1, &cell, 2, 1, &paste));
  EXPECT_FALSE(paste);
  EXPECT_EQ(cell.left, m.left + 60 + 3);
  EXPECT_EQ(cell.right, m.left + 100 - 2);
  EXPECT_EQ(cell.top, m.top + 16 * 2 + 1);
  EXPECT_EQ(cell.bottom, m.top + 16 * 3);
}

TEST_F(Values, SubsetPasteNamesAndPhoneHooksPassTheirValuesBack) {
  LogCapture log;
  const std::string n = std::to_string(w);
  hstring subset;
  subset.copyc("open");
  EXPECT_TRUE(CallQslUpdateWindowSubset(w, subset));
  EXPECT_EQ(std::string(subset.data(), size_t(subset.length())), "open-narrowed");
  EXPECT_EQ(log.count("subset " + n + " open"), 1) << log.text();
  char name[256] = "Item";
  EXPECT_TRUE(QSLAppSpecPasteName(w, name));
  EXPECT_STREQ(name, "ItemSpecial");
  char art[256] = "ArtCode";
  EXPECT_TRUE(QSLPasteSpecialName(art));
  EXPECT_STREQ(art, "INVcSClass");
  char none[256] = "Nothing";
  EXPECT_FALSE(QSLPasteSpecialName(none));
  EXPECT_STREQ(none, "Nothing");
  EXPECT_TRUE(MatrixTidying()) << "the switch is back after the paste names";
  EXPECT_TRUE(QSLPsOpen(w, "INVcSClass", "A1"));
  EXPECT_FALSE(QSLPsOpen(w, "OtherSClass", "A1"));
  // The second routine gets the first one's value and one integer more.
  EXPECT_EQ(CallQslOnPhoneCall(w, "555", "Ann", "", 1, 5, 77, 2), 30);
  EXPECT_EQ(log.count("call2 " + n + " 555 Ann 1 5 2"), 1) << log.text();
  EXPECT_EQ(log.count("call3 15 77 2"), 1) << log.text();
  EXPECT_EQ(exec->stackSz, 96);
}

TEST_F(Values, NewAndPrintRunTheirRoutinesThenTheBuiltInAction) {
  LogCapture log;
  const std::string n = std::to_string(w);
  EXPECT_TRUE(DoNewQsl(w));
  EXPECT_EQ(log.count("new " + n), 1);
  EXPECT_EQ(log.count("open " + n), 1) << "the opening hook runs after New";
  DoWAHCopy(nullptr, w, true);
  EXPECT_EQ(log.count("print " + n + " 1"), 1) << log.text();
  EXPECT_EQ(WnActionCount(kWaPrint), 1) << "false from the routine runs the built-in print";
  EXPECT_EQ(PreviewWindow(), w);
  EXPECT_EQ(CurrentMedia(), 6);
  // Printing on a platform that cannot print: error 1984, nothing run.
  SetMedia(1);
  UserErrorCollection errors;
  DoWAHCopy(nullptr, w, false);
  EXPECT_EQ(log.count("print " + n + " 0"), 0);
  EXPECT_EQ(WnActionCount(kWaPrint), 1);
  EXPECT_EQ(errors.collected().number, 1984);
  SetMedia(kMediaExportFile);
}

// A window opened from another: the mother's routine picks the set its
// current field shows, in the mother's own copy of the control.
TEST_F(Values, TheMotherChoosesTheSetOfItsField) {
  SetRs(w, kRsNew);
  ASSERT_TRUE(EFGoto(short(w), 2, 1));
  const Cdesc* shared = GetCdescp(short(w), 1);
  const int16_t definitionSet = shared->value[0];
  const int child = WOpen("PlainWClass", nullptr, 0, short(w), nullptr);
  ASSERT_GT(child, 0);
  ASSERT_EQ(MotherWindow(short(child)), w);
  LogCapture log;
  DoWASetupDlg(child);
  EXPECT_EQ(log.count("set to paste " + std::to_string(w) + " CustCode"), 1) << log.text();
  const auto* active = static_cast<const Cdesc*>(WindowDesc(w)->curcd);
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active->value[0], 7);
  EXPECT_EQ(shared->value[0], definitionSet) << "the definition every window shares is untouched";
  EXPECT_EQ(WnActionCount(kWaSetup), 1) << "the child has no opening routine";
}

}  // namespace
