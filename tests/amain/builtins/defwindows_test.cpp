// The window members: window classes, controls, menus, record lists,
// matrices and views, called from definition texts; the steps they hand
// to the window builder are watched on their way, and what the builder
// made is read from the stored definition blocks.
#include <set>
#include <string>
#include <vector>

#include "builtins/b4bodies.h"
#include "builtins/b4table.h"
#include "deffixture.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "winmgr/w4windef.h"

inline void PrintTo(const W4DefArg& a, std::ostream* os) {
  if (a.isText) *os << '"' << a.text << '"';
  else *os << a.number;
}

namespace {

// The steps handed to the builder since the last Steps().clear().
std::vector<W4DefItem>& Steps() {
  static std::vector<W4DefItem> steps;
  return steps;
}
void Watch(const W4DefItem& item) { Steps().push_back(item); }

// The stored block of a class (language ENG, the computer).
const uint8_t* Block(const char* cls) {
  r3desc* e = FindR3desc("ENG", cls, 0, false);
  return e ? R3Block(e) : nullptr;
}

class DefWindows : public DefTest {
 public:
  void SetUp() override {
    DefTest::SetUp();
    ClearWindowDefinitions();
    Steps().clear();
    SetWindowDefStepObserver(Watch);
  }
  void TearDown() override {
    SetWindowDefStepObserver(nullptr);
    ClearWindowDefinitions();
    DefTest::TearDown();
  }
  // Runs body inside a window "TestWClass" on register reg; the steps of
  // the body (the window's begin, end and flags left out).
  std::vector<W4DefItem> Items(const std::string& body, const std::string& reg = "NoVc") {
    LogCapture log;
    Steps().clear();
    const std::string view = reg == "NoVc" ? "" : "USEVIEW(" + reg + ");\n";
    EXPECT_TRUE(Run("WINDOWBEGIN(\"Test\", TestWClass, 1, \"\");\n" + view + body + "\nEndWindow;\n"))
        << log.text();
    EXPECT_EQ(log.count("has no body"), 0) << log.text();
    EXPECT_NE(Block("TestWClass"), nullptr);
    std::vector<W4DefItem> items;
    for (const W4DefItem& item : Steps())
      if (item.builder != "WindowBegin" && item.builder != "EndWindow" && item.builder != "Flags")
        items.push_back(item);
    if (!view.empty() && !items.empty()) items.erase(items.begin());
    return items;
  }
  // Whether a flag step was seen since the last Items.
  static bool SawFlags() {
    for (const W4DefItem& item : Steps())
      if (item.builder == "Flags") return true;
    return false;
  }
  W4DefItem One(const std::string& body) {
    auto items = Items(body);
    EXPECT_EQ(items.size(), 1u) << body;
    return items.empty() ? W4DefItem{} : items[0];
  }
};

W4DefArg N(int n) { return W4DefArg{false, n, {}}; }
W4DefArg T(const std::string& s) { return W4DefArg{true, 0, s}; }

// A literal of the declared letter for argument i.
std::string Literal(char letter, int i) {
  switch (letter) {
    case '0': return "true";
    case '2':
    case '3': return std::to_string(10 + i);
    case 'L': return std::to_string(70000 + i);
    case 'E': return "Sym" + std::to_string(i);
    default: return "\"t" + std::to_string(i) + "\"";
  }
}

// Each window member's pops agree with its declaration: one pop per
// declared argument, of the declared kind.
TEST(DefWindowLetters, PopsFollowTheDeclaredLetters) {
  for (int i = 0; i < DefWindowMemberCount(); i++) {
    int family = 0, index = 0;
    const std::string pops = DefWindowMemberPops(i, &family, &index);
    const BuiltinRow* row = FindBuiltinRow(family, index);
    ASSERT_NE(row, nullptr) << family << " " << index;
    const std::string letters = row->letters;
    ASSERT_EQ(pops.size(), letters.size()) << row->name;
    for (size_t k = 0; k < pops.size(); k++) {
      const char l = letters[k], p = pops[k];
      const bool text = std::string("twxkm").find(p) != std::string::npos;
      if (l == '1' || l == '4' || l == 'E') EXPECT_TRUE(text) << row->name << " argument " << k + 1;
      else if (l == 'L') EXPECT_TRUE(p == 'l' || p == 'i') << row->name << " argument " << k + 1;
      else if (l == '0') EXPECT_TRUE(p == 'b' || p == 'i') << row->name << " argument " << k + 1;
      else EXPECT_TRUE(std::string("iscn").find(p) != std::string::npos) << row->name << " argument " << k + 1;
    }
  }
}

// Every window member runs from a script inside a window and hands its
// step to the builder (an item or a flag); the value stack stays
// balanced.
TEST_F(DefWindows, EveryMemberRunsAndAddsItsItem) {
  for (int i = 0; i < DefWindowMemberCount(); i++) {
    int family = 0, index = 0;
    DefWindowMemberPops(i, &family, &index);
    const BuiltinRow* row = FindBuiltinRow(family, index);
    if (index == 21 || index == 22) continue;  // the window's own begin and end
    std::string call = row->name;
    const std::string letters = row->letters;
    if (!letters.empty()) {
      call += "(";
      for (size_t k = 0; k < letters.size(); k++) call += (k ? ", " : "") + Literal(letters[k], int(k + 1));
      call += ")";
    }
    SCOPED_TRACE(call);
    ClearWindowDefinitions();
    const int depth = StackDepth(exec);
    testing::internal::CaptureStderr();
    auto items = Items(call + ";");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(StackDepth(exec), depth);
    const bool traced = items.size() == 1 || SawFlags();
    const std::string name = row->name;
    const bool silent = name == "STATUSCONTROL" || name == "WINDOWHASHTMLEDITOR" || name == "GreyField";
    EXPECT_EQ(traced, !silent) << items.size();
  }
}

TEST_F(DefWindows, WindowBeginAndEnd) {
  LogCapture log;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Run("WINDOWBEGIN(\"First\", AWClass, 3, \"\"); USEVIEW(CUVc); SETWRECT(1, 2, 3, 4);\n"
                  "WINDOWBEGIN(\"Second\", BWClass, 0, \"\"); PopoverWindow; WindowHasComments; EndWindow;"));
  const std::string err = testing::internal::GetCapturedStderr();
  // The second begin reported the missing end and ended the first.
  EXPECT_NE(err.find("EndWindow missing: "), std::string::npos) << err;
  const uint8_t* a = Block("AWClass");
  const uint8_t* b = Block("BWClass");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const WcdType* wa = WindowWcdp(a);
  EXPECT_EQ(wa->kind, 3);
  EXPECT_EQ(WindowDefTitle(a), "First");
  EXPECT_STREQ(wa->registerName, "CUVc");
  EXPECT_EQ(wa->rect.left, 1);
  EXPECT_EQ(wa->rect.top, 2);
  const uint16_t both = kWoPopover | kWoComments;
  EXPECT_EQ(WindowWcdp(b)->options & both, both);
}

// Mappings that reorder, complete or cut what the script gives.
TEST_F(DefWindows, ArgumentsReachTheBuildersAsMapped) {
  struct Case {
    std::string call;
    const char* builder;
    int kind;
    std::vector<W4DefArg> args;
  } cases[] = {
      // Rectangles: top a2, left a1, bottom a4, right a3.
      {"SCROLLBAR(10, 20, 30, 40);", "AddScroll", -1, {N(20), N(10), N(40), N(30), N(0), N(0), N(1), N(6), N(0)}},
      {"QSLPUSHBUTTON(10, 20, 30, 40, \"Go\", \"GoRoutine\");", "QslPushButton", -1,
       {N(20), N(10), N(40), N(30), T("Go"), T("GoRoutine"), N(-1), N(-1), T("")}},
      // A tile button is a horizontal tab of kind 24 with no rectangle.
      {"TILEBUTTON(3, \"Tab\");", "HTab", 32, {N(0), N(0), N(0), N(0), N(24), N(3), T("Tab")}},
      {"HTAB(0, 0, 0, 0, 24, 3, \"Tab\");", "HTab", 32, {N(0), N(0), N(0), N(0), N(24), N(3), T("Tab")}},
      // Computer windows: periods 150 wide.
      {"PERIODFIELD(5, 6, \"Period\");", "Edit2Field", -1,
       {N(5), N(6), N(150), T("Period"), N(17), N(3), N(21), T("Period2Str"), N(0), T("PerSClass")}},
      // The trailing " x" cut, once, and only after a blank.
      {"SPECMENUITEM(\"Print x\", 80, 1);", "Do_SpecMenuItem", -1, {T("Print"), N(80), N(1), T("")}},
      {"SPECMENUITEM(\"Tax\", 80, 1);", "Do_SpecMenuItem", -1, {T("Tax"), N(80), N(1), T("")}},
      {"SPECMENUITEM(\"x\", 80, 1);", "Do_SpecMenuItem", -1, {T("x"), N(80), N(1), T("")}},
      {"MENUITEM(\"Open X\", 335, 2, 3);", "MenuItem", -1, {T("Open"), N(79), N(2), N(3)}},
      {"SubMenu(4, \"More x\", 77, 1, 2, 3, 4);", "MenuItem2", -1, {N(4), T("More"), N(77), N(1), N(2), N(3), N(4)}},
      // MATCOL's "-1" text is the minus-one value; another text stays text.
      {"MATCOL(1, 2, \"-1\", 4, \"Field x\", true, \"Help\");", "Mc3", -1,
       {N(1), N(2), N(-1), N(3), N(-1), T("Field"), N(1), T("Help"), N(-1), N(4), N(0)}},
      {"MATCOL(1, 2, \"Head\", 4, \"Field\", false, \"Help\");", "Mc3", -1,
       {N(1), N(2), N(-1), N(3), N(-1), T("Field"), N(0), T("Help"), T("Head"), N(4), N(0)}},
      {"MATRIXBEGIN(1, 2, 3, 4, \"Name\", 6);", "MatrixBegin", 46, {N(1), N(2), N(3), N(4), N(6)}},
      // RADIOBUTTON2's second colour is its tenth argument.
      {"RADIOBUTTON2(1, 2, 3, 4, 5, 6, \"a\", \"b\", 9, 10);", "RadioButton", 2,
       {N(1), N(2), N(3), N(4), N(5), N(6), T("a"), T("b"), N(9), N(10)}},
      {"ChartArea(1, 2, 3, 4, \"" + std::string(70, 'c') + "\");", "AddChartArea", 92,
       {N(1), N(2), N(3), N(4), T(std::string(59, 'c'))}},
  };
  for (const Case& c : cases) {
    W4DefItem item = One(c.call);
    EXPECT_EQ(item.builder, c.builder) << c.call;
    EXPECT_EQ(item.kind, c.kind) << c.call;
    EXPECT_EQ(item.args, c.args) << c.call;
  }
  // STATUSCONTROL pops its four arguments and adds nothing.
  EXPECT_TRUE(Items("STATUSCONTROL(1, 2, 3, 4);").empty());
}

// The window members of the later families.
TEST_F(DefWindows, LaterFamilies) {
  auto items = Items("WINDOWLINE(10, 20, 30, 40, 2); ACTIVEFIELDONNEW(\"Code\"); SETMODESTRING(3, 70000);\n"
                     "MenuItem2(5, \"Copy x\", 67, 1, 2, 3); FULLSCREENWINDOW;\n"
                     "QslPushButtonWithIcon(1, 2, 3, 4, 5, \"Label\", \"Routine\");\n"
                     "GreyField(\"TestWClass\", \"Code\", \"Closed\");");
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].kind, 69);
  EXPECT_EQ(items[0].args, (std::vector<W4DefArg>{N(20), N(10), N(40), N(30), N(2)}));
  EXPECT_EQ(items[2].args, (std::vector<W4DefArg>{N(3), N(short(70000))}));
  EXPECT_EQ(items[3].args, (std::vector<W4DefArg>{N(5), T("Copy"), N(67), N(1), N(2), N(3), N(-1)}));
  EXPECT_EQ(items[5].args, (std::vector<W4DefArg>{N(1), N(2), N(3), N(4), T("Label"), T("Routine"), N(-1), N(5),
                                                  N(-1), T(""), T(""), T(""), N(0)}));
  std::string condition;
  ASSERT_TRUE(GreyFieldCondition("TestWClass", "Code", &condition));
  EXPECT_EQ(condition, "Closed");
}

// Row menus and grid-view item orders: every step reaches the builder,
// which reports the steps out of order.
TEST_F(DefWindows, MenuAndItemOrderSteps) {
  testing::internal::CaptureStderr();
  auto items = Items("EndRowSubMenu; EndRowMenu; RowSubMenuBegin(\"s\", 65, 0, \"\");\n"
                     "RowMenuBegin(\"m\"); RowMenuBegin(\"again\");\n"
                     "RowSubMenuBegin(\"a\", 65, 0, \"\"); RowSubMenuBegin(\"b\", 66, 0, \"\");\n"
                     "RowSubMenuBegin(\"c\", 67, 0, \"\"); EndRowSubMenu; EndRowSubMenu; EndRowMenu;\n"
                     "GridViewItemOrder(1, 2); EndGridViewItemOrder; GridViewItemOrderBegin(0);\n"
                     "GridViewItemOrderBegin(0); GridViewItemOrder(1, 2); EndGridViewItemOrder;");
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> builders;
  for (const W4DefItem& item : items) builders.push_back(item.builder);
  EXPECT_EQ(builders, (std::vector<std::string>{
                          "EndRowSubMenu", "EndRowMenu", "RowSubMenuBegin", "RowMenuBegin", "RowMenuBegin",
                          "RowSubMenuBegin", "RowSubMenuBegin", "RowSubMenuBegin", "EndRowSubMenu", "EndRowSubMenu",
                          "EndRowMenu", "GridViewItemOrder", "EndGridViewItemOrder", "GridViewItemOrderBegin",
                          "GridViewItemOrderBegin", "GridViewItemOrder", "EndGridViewItemOrder"}));
  for (const char* text : {"EndRowSubMenu without matching RowSubMenuBegin",
                           "EndRowMenu without previous RowMenuBegin/EndRowSubMenu",
                           "RowSubMenuBegin called before RowMenuBegin",
                           "RowMenuBegin without previous EndRowMenu/EndRowSubMenu",
                           "Too many RowSubMenuBegin, can't do more than 2 submenus",
                           "GridViewItemOrder without GridViewItemOrderBegin",
                           "EndGridViewItemOrder without GridViewItemOrderBegin",
                           "GridViewItemOrderBegin before EndGridViewItemOrder"})
    EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
}

// GLASSBAR has an integer result: called as a statement, its own 0 is
// dropped and the cell below it stays.
TEST_F(DefWindows, GlassBarPushesItsResult) {
  LogCapture log;
  ASSERT_TRUE(Run("BEGIN INTEGER n; n = 7; WINDOWBEGIN(\"T\", GWClass, 1, \"\"); GLASSBAR(1, 2, 3, 4, 5);\n"
                  "n = n + GLASSBAR(1, 2, 3, 4, 5); EndWindow;\n"
                  "IF n = 7 BEGIN LogText(0, \"result 0\"); END; END;"))
      << log.text();
  EXPECT_EQ(log.count("result 0"), 1) << log.text();
  const uint8_t* block = Block("GWClass");
  ASSERT_NE(block, nullptr);
  int bars = 0;
  for (int i = 0; i < WdCnt(block, kR4Controls); ++i) bars += GetCdescp(block, i)->kind == 82;
  EXPECT_EQ(bars, 2);
}

// The record-list columns of a block, in order.
std::vector<const Rlcdesc*> Columns(const char* cls) {
  std::vector<const Rlcdesc*> out;
  const uint8_t* block = Block(cls);
  if (!block) return out;
  for (int i = 0; i < WdCnt(block, kR4RecordListColumns); ++i) out.push_back(GetRlcdescp(block, i));
  return out;
}

std::string PText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p) + 1, p[0]); }

// Record-list columns: fields of the window's register; a calculated
// column keeps its calculation text.
TEST_F(DefWindows, RecordListColumns) {
  ASSERT_TRUE(Run("RecordBegin(\"LVc\", \"-\", \"lvc\"); RecordField(\"Code\", 1, 20, \"\"); EndRecord;"));
  auto items = Items("RECORDLIST(1, 2, 3, 4); RLCOL(1, 0, \"Code\", \"Code\", true);\n"
                     "CalculatedColumn(2, 0, \"Sum\", \"a + b\", false);\n"
                     "CalculatedColumnTL2(3, 0, \"Tot\", \"text\", 5, true, 42, \"key\", true);",
                     "LVc");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].builder, "RecordList");
  auto cols = Columns("TestWClass");
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0]->fieldNumber, 0);
  EXPECT_EQ(cols[0]->type, 1);  // the field's own type
  EXPECT_EQ(cols[1]->fieldNumber, -1);
  EXPECT_EQ(PText(cols[1]->pExpression), "a + b");
  EXPECT_EQ(cols[2]->type, 5);
  EXPECT_EQ(cols[2]->extra, 42);
  EXPECT_EQ(PText(cols[2]->pExpression), "text");
  EXPECT_EQ(cols[2]->reverse, 1);
}

// A row layout gives one column per bracketed field (words after the name
// skipped); a syntax error is reported and ends the layout, keeping the
// columns made before it.
TEST_F(DefWindows, RowLayoutColumns) {
  ASSERT_TRUE(Run("RecordBegin(\"LVc\", \"-\", \"lvc\"); RecordField(\"Code\", 1, 20, \"\");"
                  "RecordField(\"Sum\", 4, 0, \"\"); EndRecord;"));
  struct Case {
    const char* layout;
    std::vector<int> fields;
    const char* report;
  };
  const Case cases[] = {
      {" | -[Code] - [Sum:wide,bold] |", {0, 1}, nullptr},
      {"-[Code]|", {}, "RlRow() must begin with | or {...} start-alignment"},
      {"|-[Code]-Sum]|", {0}, "RlRow() expected ["},
      {"|-[Code]-[Sum:wide|", {0}, "RlRow() expected ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ClearWindowDefinitions();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Run(std::string("WINDOWBEGIN(\"Test\", TestWClass, 1, \"\"); USEVIEW(LVc); RECORDLIST(1, 2, 3, 4);\n") +
                    "RlRow(\"" + c.layout + "\"); EndWindow;"));
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<int> fields;
    for (const Rlcdesc* col : Columns("TestWClass")) fields.push_back(col->fieldNumber);
    EXPECT_EQ(fields, c.fields);
    if (c.report) EXPECT_NE(err.find(c.report), std::string::npos) << err;
    else EXPECT_EQ(err.find("RlRow()"), std::string::npos) << err;
  }
  auto cols = Columns("TestWClass");
  ASSERT_FALSE(cols.empty());
  EXPECT_EQ(cols[0]->width, 80);
  EXPECT_EQ(PText(cols[0]->pKey), "SerNr");
}

// After start-up an unknown column field is logged and refused; a
// calculated column outside a window adds nothing.
TEST_F(DefWindows, UnknownColumnFieldAfterStartupIsRefused) {
  ASSERT_TRUE(Run("RecordBegin(\"LVc\", \"-\", \"lvc\"); RecordField(\"Code\", 1, 20, \"\"); EndRecord;"));
  ggp->dbOpenedBefore = 1;
  LogCapture log;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Run("WINDOWBEGIN(\"T\", LWClass, 1, \"\"); USEVIEW(LVc); RECORDLIST(1, 2, 3, 4);\n"
                  "RLCOL(1, 0, \"No\", \"Nope\", true);\n"
                  "EndWindow; CalculatedColumn(2, 0, \"Sum\", \"a + b\", false);\n"
                  "LogText(0, \"went on\");"))
      << log.text();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.count("Field name not found in F4FieldNumber 1 Nope"), 1) << log.text();
  EXPECT_EQ(log.count("dump of call stack"), 1);
  EXPECT_EQ(log.count("went on"), 1);
  EXPECT_TRUE(Columns("LWClass").empty());
}

TEST_F(DefWindows, UnknownColumnFieldDuringStartupStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(Run("RecordBegin(\"LVc\", \"-\", \"lvc\"); RecordField(\"Code\", 1, 20, \"\"); EndRecord;"));
  EXPECT_DEATH(Run("WINDOWBEGIN(\"T\", LWClass, 1, \"\"); USEVIEW(LVc); RECORDLIST(1, 2, 3, 4);\n"
                   "RLCOL(1, 0, \"No\", \"Nope\", true);"),
               "Field name not found in F4FieldNumber 1");
}

}  // namespace
