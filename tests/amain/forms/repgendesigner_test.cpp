// The report designer window ("RepGenDClass") on a definition record:
// its painting through the core's drawing calls, deleting and moving
// marked rows with the keys, drops of dragged section items, adding rows
// and the row inspectors' OK, each on a designer window of the headless
// layer with its three tiles.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/osdraw.h"
#include "platform/osheadless.h"
#include "platform/osmouse.h"
#include "platform/oswindows.h"
#include "amac/shellviews.h"
#include "amain/controls/ctlfixture.h"
#include "amain/controls/designerwin.h"
#include "controls/w4openrec.h"
#include "controls/w4scroll.h"
#include "controls/w4track.h"
#include "defs/d8usererr.h"
#include "defs/d8winviews.h"
#include "forms/g4checkrep.h"
#include "forms/g4keys.h"
#include "forms/g4repgenadd.h"
#include "forms/g4repgenedit.h"
#include "forms/g4repgenhit.h"
#include "forms/g4repgeninsp.h"
#include "forms/g4repgenlayout.h"
#include "forms/g4repgenlists.h"
#include "lists/u4rlselect.h"
#include "lists/u4strlist.h"
#include "forms/g4repgenmarks.h"
#include "forms/g4repgenpaint.h"
#include "repgenfixture.h"
#include "winmgr/w4vars.h"

namespace {

class RepGenDesigner : public dbfixture::OwnRegistersDbTest {
 public:
  void SetUp() override {
    using namespace dictdecl;
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    repgen::DeclareRepGen();
    Declare({{RecordBegin, "RgInspVc"}, {RecordField, "FirstVer", M4Long}, {RecordField, "LastVer", M4Long},
             {RecordField, "f1", M4Str, 255}, {RecordField, "f2", M4Str, 255}, {RecordField, "f3", M4Str, 255},
             {RecordField, "flags[0]", M4Int}, {RecordField, "flags[1]", M4Int}, {RecordField, "flags[2]", M4Int},
             {RecordField, "flags[4]", M4Int}, {RecordField, "flags[5]", M4Int}, {RecordField, "flags[7]", M4Int},
             {RecordField, "Notation", M4Int}, {MainKeyBegin, "FirstVer"}, {KeySegment, "FirstVer"},
             {EndRecord}});
    CreateDatabase();
    InstallLayerSeams();
    if (!GetThreadExec()) NewExecp();
    AllocWindowTable();
    ClearAllWindowDefs();
    ggp->sw.noIdleTasksInUI = 1;
    savedHooks_ = gOSViewHooks;
    DefineDesignerWindow();
    for (const char* cls : {"RepGenVariableVClass", "RepGenSectFormatVClass", "RepGenSectTextVClass", "RepGenSetVClass",
                            "RepGenSectionVClass"}) {
      WindowBeginDef(cls, kWinPlain, "Row", "RgInspVc");
      SetWRect(20, 40, 320, 240);
      Use2View("RgInspVc");
      EndWindowDef();
    }
    for (const char* cls : {"IndexSClass", "SortBySClass", "RepGenSetNameSClass", "FieldSClass"}) {
      WindowBeginDef(cls, kWinSelection, "Names", "");
      SetWRect(20, 40, 220, 240);
      EndWindowDef();
    }
    w = short(WOpen("RepGenDClass", nullptr, 0, 0, nullptr));
    ASSERT_GT(w, 0);
  }
  void TearDown() override {
    Track() = TrackState{};
    gOSViewHooks = savedHooks_;
    DesignerShownTile() = 0;
    for (int n = 1; n <= 100; n++)
      if (WindowOpen(n)) WClose(short(n), 1);
    HeadlessReset();
    ggp->sw.noIdleTasksInUI = 0;
    ClearAllWindowDefs();
    OwnRegistersDbTest::TearDown();
  }

  void Rows(const std::vector<RepGenRowType>& rows) {
    RepGenView v;
    ASSERT_TRUE(RepGenWindowView(w, &v));
    v.rows = rows;
    RepGenWindowStore(w, v);
  }
  std::vector<RepGenRowType> Now() {
    RepGenView v;
    EXPECT_TRUE(RepGenWindowView(w, &v));
    return v.rows;
  }
  static RepGenRowType Field(int type, int set, int sect, int line, int left, int right) {
    RepGenRowType r = repgen::Out(type, set, sect, left, "x");
    r.right = right;
    r.lineNo = line;
    return r;
  }
  static RepGenRowType LineOf(int set, int sect, int line, int height = 15) {
    RepGenRowType r = repgen::Line(set, sect, height);
    r.lineNo = line;
    return r;
  }
  void Mark(std::initializer_list<int> rows) {
    RepGenDesel(w, -1);
    const std::vector<RepGenRowType> now = Now();
    for (int r : rows) SetSelRepGen(w, r, nullptr, now[size_t(r)].type, 2, true);
  }

  short w = 0;

 private:
  OSViewHooks savedHooks_{};
};

// The three panes painted: a definition row indented by its level, the
// sections laid out (header 16, a 15-high line at +19..+34, the next
// section at +37), the scroll maxima of each tile.
TEST_F(RepGenDesigner, PaintsThePanes) {
  RepGenRowType amount = Field(kRgField, 1, 1, 0, 250, 350);
  amount.rightJust = 1;
  amount.cond1 = "Amount";
  Rows({repgen::Set(1, 2, "ItemVc", "it"), repgen::Section(1, 1), LineOf(1, 1, 0),
        Field(kRgField, 1, 1, 0, 100, 200), amount, repgen::Section(1, 3)});
  std::vector<OSDrawCall> calls;
  SetOSDrawSink([&](const OSDrawCall& c) { calls.push_back(c); });
  for (int tile : {1, 2, 3}) {
    DesignerShownTile() = tile;
    UpdateRepGenD(w);
  }
  SetOSDrawSink(nullptr);
  M4Rect defs{}, sects{};
  RepGenDefsRect(w, 1, &defs);
  RepGenSectionsRect(w, 2, &sects);
  bool rowText = false, fieldFrame = false;
  int headers = 0;
  for (const OSDrawCall& c : calls) {
    if (c.tile == 1 && !c.text.empty() && c.points.size() >= 2 && c.points[0] == defs.left + 55) rowText = true;
    if (c.kind == "FrameM4Rect" && c.points.size() == 4 && c.points[0] == sects.top + 2 + 19 &&
        c.points[2] == sects.top + 2 + 34 && c.points[1] == sects.left + 2 + 100)
      fieldFrame = true;
    if (c.tile == 2 && c.kind == "DrawM4EditString") headers++;
  }
  EXPECT_TRUE(rowText) << "the level-2 register's description starts 55 right of the pane";
  EXPECT_TRUE(fieldFrame) << "the field sits in its line's band";
  // Field texts: left-aligned, or right-aligned in the field's box.
  int aligned = 0;
  for (const OSDrawCall& c : calls) {
    if (c.kind != "OSDrawM4StringDoc") continue;
    if (c.text == "x") aligned += c.flags == 0;
    if (c.text == "Amount") aligned += c.flags == 1 && c.points.size() == 4 && c.points[3] == sects.left + 2 + 350;
  }
  EXPECT_EQ(aligned, 2);
  EXPECT_EQ(headers, 2);
  EXPECT_EQ(WindowAcd(w, GetTileVScrollCn(w, 1))->scrollMax, 1);
  EXPECT_EQ(WindowAcd(w, GetTileVScrollCn(w, 2))->scrollMax, 910);
}

// Deletes: a Register takes its set along and lifts the nested sets, a Row
// its line only, a Section all its items; nothing marked answers false.
TEST_F(RepGenDesigner, DeletesMarkedRowsWithTheirDependents) {
  const std::vector<RepGenRowType> base = {
      repgen::Set(2, 1, "ItemVc", "a"),                  // 0
      repgen::MatrixSet(3, 2, "ItemVc", "m", "a"),       // 1
      repgen::Set(4, 1, "ItemVc", "b"),                  // 2
      repgen::Section(2, 1),                             // 3
      LineOf(2, 1, 1), Field(kRgField, 2, 1, 1, 0, 50),  // 4, 5
      LineOf(2, 1, 3), Field(kRgText, 2, 1, 3, 0, 50),   // 6, 7
      repgen::Section(3, 1), LineOf(3, 1, 0),            // 8, 9
  };
  struct Case {
    const char* what;
    int marked;
    std::vector<int> kept;  // indexes of base left, in order
  } cases[] = {
      {"register", 0, {1, 2, 8, 9}},
      {"line 3", 6, {0, 1, 2, 3, 4, 5, 8, 9}},
      {"section", 3, {0, 1, 2, 6 - 3, 8, 9}},
  };
  cases[2].kept = {0, 1, 2, 8, 9};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rows(base);
    Mark({c.marked});
    EXPECT_TRUE(RepGenDelRow(w));
    const std::vector<RepGenRowType> now = Now();
    ASSERT_EQ(now.size(), c.kept.size());
    for (size_t i = 0; i < now.size(); i++) EXPECT_EQ(now[i].type, base[size_t(c.kept[i])].type) << i;
    if (c.marked == 0) {
      EXPECT_EQ(now[0].right, 1) << "the nested matrix set moved up a level";
    }
    EXPECT_TRUE(RepGenMarks(w).empty());
  }
  EXPECT_FALSE(RepGenDelRow(w));
  // A mark left on a row another window deleted is passed over.
  Rows(base);
  Mark({9});
  Rows({base[0]});
  EXPECT_TRUE(RepGenDelRow(w));
  EXPECT_EQ(Now().size(), 1u);
}

// The overlap test counts edges inside another field and a field
// enclosing another; other lines never overlap.
TEST_F(RepGenDesigner, OverlapOnALine) {
  RepGenView v;
  v.rows = {Field(kRgField, 0, 1, 0, 10, 50), Field(kRgField, 0, 1, 0, 60, 100)};
  struct Case {
    int left, right, line;
    bool overlaps;
  } cases[] = {{40, 55, 0, true}, {51, 59, 0, false}, {50, 60, 0, true}, {5, 105, 0, true}, {40, 55, 1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(RepGenOverlapTest(v, -1, Field(kRgText, 0, 1, c.line, c.left, c.right)), c.overlaps)
        << c.left << ".." << c.right;
  }
}

// Arrow keys move marked fields one point: not to the page's edge, not
// onto a neighbour; a blocked field does not stop the others; Delete
// deletes; other keys fall through.
TEST_F(RepGenDesigner, KeysMoveAndDelete) {
  Rows({repgen::Section(0, 1), LineOf(0, 1, 0), Field(kRgField, 0, 1, 0, 1, 20), Field(kRgField, 0, 1, 0, 30, 40),
        Field(kRgField, 0, 1, 0, 41, 60), Field(kRgField, 0, 1, 0, 100, 120)});
  const int32_t left = 0xF702, right = 0xF703;
  Mark({2, 3, 5});
  const int beeps = HeadlessBeeps();
  EXPECT_TRUE(HandleRepGenDKey(w, left, false, false));
  std::vector<RepGenRowType> now = Now();
  EXPECT_EQ(now[2].left, 1);
  EXPECT_EQ(now[3].left, 29);
  EXPECT_EQ(now[5].left, 99);
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);
  Mark({3, 5});
  EXPECT_TRUE(HandleRepGenDKey(w, right, false, false));
  EXPECT_TRUE(HandleRepGenDKey(w, right, false, false));
  now = Now();
  EXPECT_EQ(now[3].left, 30) << "touching the next field it stays";
  EXPECT_EQ(now[5].left, 101);
  EXPECT_FALSE(HandleRepGenDKey(w, 0xF700, false, false));
  EXPECT_FALSE(HandleRepGenDKey(0, 0x7F, false, false));
  Mark({5});
  EXPECT_TRUE(HandleRepGenDKey(w, 0x7F, false, false));
  EXPECT_EQ(Now().size(), 5u);
}

// Drops of section items: a field dragged 40 points along its line moves,
// one dragged onto another field beeps and stays, a line dropped on line 1
// takes it and the lines below move down, and a line dropped into sections
// of another row type is refused with a beep.
TEST_F(RepGenDesigner, DropsOfSectionItems) {
  DesignerShownTile() = 2;
  Rows({repgen::Set(0, 1, "ItemVc", "it"), repgen::Section(0, 1), LineOf(0, 1, 0), Field(kRgField, 0, 1, 0, 10, 50),
        Field(kRgField, 0, 1, 0, 200, 250), LineOf(0, 1, 1), LineOf(0, 1, 3), Field(kRgText, 0, 1, 3, 10, 50)});
  auto find = [&](int type, int line) {
    const std::vector<RepGenRowType> rows = Now();
    for (size_t i = 0; i < rows.size(); i++)
      if (rows[i].type == type && rows[i].lineNo == line) return short(i);
    return short(-1);
  };
  M4Rect pane{};
  RepGenSectionsRect(w, 2, &pane);
  const int L = pane.left + 2, T = pane.top + 2;
  // Line 0's band is T+19..T+34.
  auto at = [&](int v, int h) { return MakeM4Point(int16_t(v), int16_t(h)); };
  DropRepGenSect(w, at(T + 25, L + 120), 3, 40, 0);
  std::vector<RepGenRowType> now = Now();
  short f = find(kRgField, 0);
  ASSERT_GE(f, 0);
  EXPECT_EQ(now[size_t(f)].left, 50);
  EXPECT_EQ(now[size_t(f)].right, 90);
  const int beeps = HeadlessBeeps();
  DropRepGenSect(w, at(T + 25, L + 120), f, 160, 0);
  now = Now();
  EXPECT_EQ(now[size_t(find(kRgField, 0))].left, 50) << "onto the field at 200 it is refused";
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);
  // Line 3 dropped on line 1 (its band: T+35..T+50).
  DropRepGenSect(w, at(T + 40, L + 5), find(kRgRow, 3), 0, 0);
  now = Now();
  std::vector<int> lines;
  for (const RepGenRowType& r : now)
    if (r.type == kRgRow) lines.push_back(r.lineNo);
  EXPECT_EQ(lines, (std::vector<int>{0, 1, 2}));
  EXPECT_GE(find(kRgText, 1), 0) << "the line's text moved with it";
  // A line of another row type refused.
  std::vector<RepGenRowType> rows = now;
  RepGenRowType other = LineOf(0, 1, 7);
  other.sectRowType = 2;
  rows.push_back(other);
  Rows(rows);
  const std::vector<RepGenRowType> before = Now();
  DropRepGenSect(w, at(T + 25, L + 5), short(rows.size() - 1), 0, 0);
  EXPECT_EQ(HeadlessBeeps(), beeps + 2);
  EXPECT_EQ(Now().size(), before.size());
  EXPECT_EQ(Now().back().lineNo, 7);
}

// A new field goes to the first free 80-point place of the marked line; a
// field with nothing marked is refused with the fixed text.
TEST_F(RepGenDesigner, AddedFieldsFindAFreePlace) {
  struct Case {
    std::vector<std::pair<int, int>> fields;
    int left;
  } cases[] = {{{{100, 180}}, 0}, {{{0, 80}, {90, 170}}, 180}, {{{0, 80}, {200, 280}}, 90}};
  for (const Case& c : cases) {
    std::vector<RepGenRowType> rows = {repgen::Section(0, 1), LineOf(0, 1, 0)};
    for (auto [l, r] : c.fields) rows.push_back(Field(kRgField, 0, 1, 0, l, r));
    Rows(rows);
    Mark({1});
    RepGenAddField(w, kRgText);
    int inspector = 0;
    for (int n = 1; n <= 100; n++)
      if (n != w && WindowOpen(n) && WindowIsNamedClass(short(n), "RepGenSectTextVClass")) inspector = n;
    ASSERT_GT(inspector, 0);
    FileDesc2* reg = WindowFile(inspector);
    EXPECT_EQ(F4GetInt(reg, GetRa(inspector), "flags[1]"), c.left);
    EXPECT_EQ(F4GetInt(reg, GetRa(inspector), "flags[2]"), c.left + 80);
    EXPECT_EQ(F4GetLong(reg, GetRa(inspector), "FirstVer"), 2);
    // OK stores it on the line.
    ASSERT_TRUE(RepGenVOK(short(inspector)));
    EXPECT_FALSE(WindowOpen(inspector));
    EXPECT_EQ(Now().size(), rows.size() + 1);
  }
  RepGenDesel(w, -1);
  UserErrorCollection errors;
  RepGenAddField(w, kRgField);
  EXPECT_NE(errors.collected().text.find("Mark something first"), std::string::npos);
}

// Inspector OK: a second Variable of a name is refused and the definition
// stays; a Formula's Right is raised to Left + 3; editing a Variable
// without renaming it is accepted.
TEST_F(RepGenDesigner, InspectorOKChecksAndStores) {
  RepGenRowType var;
  var.type = kRgVariable;
  var.cond1 = "total";
  Rows({var, repgen::Section(0, 1), LineOf(0, 1, 0)});
  auto open = [&](const RepGenRowType& r, int at, int isNew) {
    RepGenOpenDef(w, at, &r, isNew);
    for (int n = 1; n <= 100; n++)
      if (n != w && WindowOpen(n) && IsRepGenInspector(short(n))) return short(n);
    return short(0);
  };
  {
    UserErrorCollection errors;
    const short iw = open(var, 0, 1);
    ASSERT_GT(iw, 0);
    EXPECT_FALSE(RepGenVOK(iw));
    EXPECT_NE(errors.collected().text.find("Duplicates not allowed"), std::string::npos);
    EXPECT_TRUE(WindowOpen(iw));
    EXPECT_EQ(Now().size(), 3u);
    WClose(iw, 1);
  }
  const short same = open(var, 0, 0);
  ASSERT_GT(same, 0);
  EXPECT_TRUE(RepGenVOK(same));
  EXPECT_EQ(Now().size(), 3u);
  RepGenRowType f = Field(kRgFormula, 0, 1, 0, 100, 101);
  const short fw = open(f, 3, 1);
  ASSERT_GT(fw, 0);
  EXPECT_TRUE(RepGenVOK(fw));
  bool raised = false;
  for (const RepGenRowType& r : Now()) raised |= r.type == kRgFormula && r.left == 100 && r.right == 103;
  EXPECT_TRUE(raised);
}

// The designer's check names the first faulty row and opens its inspector
// on that row, so that it can be mended at once; a definition that passes
// opens nothing.
TEST_F(RepGenDesigner, CheckOpensTheFaultyRowsInspector) {
  RepGenRowType good, bad;
  good.type = bad.type = kRgVariable;
  good.kind = bad.kind = STYP_STR;
  good.cond1 = "total";
  bad.cond1 = "net-sum";
  auto inspector = [&] {
    for (int n = 1; n <= 100; n++)
      if (n != w && WindowOpen(n) && IsRepGenInspector(short(n))) return short(n);
    return short(0);
  };
  Rows({good});
  EXPECT_TRUE(CheckReport(w, true, false));
  EXPECT_EQ(inspector(), 0);
  Rows({good, bad});
  EXPECT_FALSE(CheckReport(w, true, false));
  const short iw = inspector();
  ASSERT_GT(iw, 0);
  EXPECT_TRUE(WindowIsNamedClass(iw, "RepGenVariableVClass"));
  EXPECT_EQ(F4GetLong(WindowFile(iw), GetRa(iw), "FirstVer"), 1);
  hstring name;
  F4GetStr(WindowFile(iw), GetRa(iw), "f1", name);
  EXPECT_EQ(std::string(name.data(), size_t(name.length())), "net-sum");
}

// A Section's inspector: a change of kind onto a section whose lines are
// still in the definition (without their Section row) is refused with
// "Already exists" and nothing moves; OK without a change is accepted; a
// change onto an empty kind takes the section's lines and fields along.
TEST_F(RepGenDesigner, SectionInspectorRefusesATakenSection) {
  Rows({repgen::Set(1, 1, "ItemVc", "it"), repgen::Section(1, 1), LineOf(1, 1, 0), Field(kRgField, 1, 1, 0, 10, 90),
        LineOf(1, 3, 0), Field(kRgText, 1, 3, 0, 10, 90)});
  const std::vector<RepGenRowType> before = Now();
  auto edit = [&](int kind) {
    const RepGenRowType section = Now()[1];
    RepGenOpenDef(w, 1, &section, 0);
    short iw = 0;
    for (int n = 1; n <= 100; n++)
      if (n != w && WindowOpen(n) && IsRepGenInspector(short(n))) iw = short(n);
    EXPECT_GT(iw, 0);
    if (iw > 0 && kind >= 0) F4SetInt(WindowFile(iw), GetRa(iw), "flags[4]", int16_t(kind));
    return iw;
  };
  {
    UserErrorCollection errors;
    const short iw = edit(3);
    ASSERT_GT(iw, 0);
    EXPECT_FALSE(RepGenVOK(iw));
    EXPECT_NE(errors.collected().text.find("Already exists"), std::string::npos);
    EXPECT_TRUE(WindowOpen(iw));
    WClose(iw, 1);
  }
  std::vector<RepGenRowType> now = Now();
  ASSERT_EQ(now.size(), before.size());
  for (size_t i = 0; i < now.size(); i++) EXPECT_EQ(now[i].sectNo, before[i].sectNo) << i;
  EXPECT_EQ(now[1].kind, 1);
  {
    UserErrorCollection errors;
    const short iw = edit(-1);
    ASSERT_GT(iw, 0);
    EXPECT_TRUE(RepGenVOK(iw));
    EXPECT_TRUE(errors.collected().text.empty()) << errors.collected().text;
  }
  const short iw = edit(2);
  ASSERT_GT(iw, 0);
  EXPECT_TRUE(RepGenVOK(iw));
  int moved = 0, sections = 0;
  for (const RepGenRowType& r : Now()) {
    if (r.type == kRgSection && r.setNo == 1 && r.kind == 2) sections++;
    if ((r.type == kRgRow || r.type == kRgField) && r.setNo == 1 && r.sectNo == 2) moved++;
  }
  EXPECT_EQ(sections, 1);
  EXPECT_EQ(moved, 2);
}

// Definition rows dragged in the definitions pane: the Register of set 3
// dropped on a row of set 1 exchanges the two numbers everywhere; a
// Selection dropped on a Variable leaves every set (-1); a Section
// changes nothing.
TEST_F(RepGenDesigner, DefinitionRowDrops) {
  RepGenRowType var;
  var.type = kRgVariable;
  var.cond1 = "v";
  RepGenRowType code;
  code.type = kRgCode;
  code.setNo = 3;
  Rows({var, repgen::Set(1, 1, "ItemVc", "a"), repgen::Set(3, 1, "ItemVc", "b"), code, repgen::Section(3, 1)});
  M4Rect pane{};
  RepGenDefsRect(w, 1, &pane);
  // Listed rows: 0 var, 1 set 1, 2 set 3, 3 code; a point on listed row k.
  auto on = [&](int k) { return MakeM4Point(int16_t(pane.top + 16 * k + 4), int16_t(pane.left + 20)); };
  DropRepGenDef(w, on(1), 2);
  std::vector<RepGenRowType> now = Now();
  int codeSet = -5, sectionSet = -5;
  for (const RepGenRowType& r : now) {
    if (r.type == kRgCode) codeSet = r.setNo;
    if (r.type == kRgSection) sectionSet = r.setNo;
  }
  EXPECT_EQ(codeSet, 1);
  EXPECT_EQ(sectionSet, 1);
  const size_t rows = now.size();
  int section = -1;
  for (size_t i = 0; i < now.size(); i++)
    if (now[i].type == kRgSection) section = int(i);
  DropRepGenDef(w, on(0), short(section));
  EXPECT_EQ(Now().size(), rows);
}

// A new Register in a definition without sets is set 0 of level 1, and
// the inspector's fields show that level once it is open (their last
// refresh saw it); its OK adds its four sections.
TEST_F(RepGenDesigner, ANewRegisterBringsItsSections) {
  Rows({});
  static int shownLevel = -1;
  const OSFieldShell savedFields = gOSFieldShell;
  gOSFieldShell.refresh = [](int wn, bool) {
    if (WindowIsNamedClass(short(wn), "RepGenSetVClass")) shownLevel = F4GetInt(WindowFile(wn), GetRa(wn), "flags[1]");
  };
  RepGenAddSet(w);
  gOSFieldShell = savedFields;
  EXPECT_EQ(shownLevel, 1);
  short iw = 0;
  for (int n = 1; n <= 100; n++)
    if (n != w && WindowOpen(n) && IsRepGenInspector(short(n))) iw = short(n);
  ASSERT_GT(iw, 0);
  FileDesc2* reg = WindowFile(iw);
  EXPECT_EQ(F4GetInt(reg, GetRa(iw), "flags[0]"), 0);
  EXPECT_EQ(F4GetInt(reg, GetRa(iw), "flags[1]"), 1);
  F4SetStr(reg, GetRa(iw), "f2", hstring().copyc("ItemVc"));
  ASSERT_TRUE(RepGenVOK(iw));
  const std::vector<RepGenRowType> now = Now();
  ASSERT_EQ(now.size(), 5u);
  EXPECT_EQ(now[0].type, kRgRegister);
  for (int kind = 0; kind < 4; kind++) {
    bool found = false;
    for (const RepGenRowType& r : now) found |= r.type == kRgSection && r.kind == kind && r.setNo == 0;
    EXPECT_TRUE(found) << kind;
  }
}

// Name lists: the key names of a register sorted, the set names of the
// designer's definition in row order, the fields of an inspector's set;
// the Lookup inspector's key-segment names.
TEST_F(RepGenDesigner, NameListsAndKeySegmentNames) {
  Rows({repgen::Set(0, 1, "ItemVc", "it"), repgen::MatrixSet(1, 2, "ItemVc", "m", "it"),
        Field(kRgField, 0, 1, 0, 10, 50)});
  auto list = [](int lw) {
    std::vector<std::string> out;
    for (int n = 0; n < LM4ListLength(lw); n++) {
      unsigned char t[256];
      if (LM4GetCell(lw, n, t, nullptr, nullptr)) out.emplace_back(reinterpret_cast<char*>(t + 1), t[0]);
    }
    return out;
  };
  RepGenRowType f = Field(kRgText, 0, 1, 0, 100, 180);
  RepGenOpenDef(w, 3, &f, 1);
  short iw = 0;
  for (int n = 1; n <= 100; n++)
    if (n != w && WindowOpen(n) && IsRepGenInspector(short(n))) iw = short(n);
  ASSERT_GT(iw, 0);
  F4SetStr(WindowFile(iw), GetRa(iw), "f2", hstring().copyc("ItemVc"));
  const int keys = WOpen("IndexSClass", nullptr, 0, iw, nullptr);
  ASSERT_GT(keys, 0);
  DispIndexSClass(short(keys));
  EXPECT_EQ(list(keys), (std::vector<std::string>{"Grp", "SerNr"}));
  const int fields = WOpen("FieldSClass", nullptr, 0, iw, nullptr);
  DispFieldSClass(short(fields));
  const std::vector<std::string> names = list(fields);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "SerNr") << "the register of set 0 (flags[0])";
  const int sets = WOpen("RepGenSetNameSClass", nullptr, 0, iw, nullptr);
  DispRepGenSetNameSClass(short(sets));
  EXPECT_EQ(list(sets).size(), 2u);
  // Key "Grp:x" names its segments Grp and SerNr; n3 is emptied.
  SetWnStr(iw, "n3", hstring().copyc("old"));
  FillKeySegNames(nullptr, iw, hstring().copyc("ItemVc"), hstring().copyc("Grp:x"));
  EXPECT_EQ(std::string(GetWnStr(iw, "n1").data(), size_t(GetWnStr(iw, "n1").length())), "Grp");
  EXPECT_EQ(std::string(GetWnStr(iw, "n2").data(), size_t(GetWnStr(iw, "n2").length())), "SerNr");
  EXPECT_EQ(GetWnStr(iw, "n3").length(), 0);
  // An unknown register changes nothing.
  FillKeySegNames(nullptr, iw, hstring().copyc("NoSuchVc"), hstring().copyc("Grp"));
  EXPECT_EQ(GetWnStr(iw, "n2").length(), 5);
}

}  // namespace
