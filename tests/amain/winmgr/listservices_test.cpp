// Script-built list rows, matrix row types, list copy, content rectangles
// and the furniture look-ups of windows.
#include <algorithm>

#include "dispatchfixture.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "values/m4numtext.h"
#include "winmgr/w4company.h"
#include "winmgr/w4contentrect.h"
#include "winmgr/w4paste.h"
#include "winmgr/w4furniture.h"
#include "winmgr/w4listcopy.h"
#include "winmgr/w4listrows.h"
#include "winmgr/w4services.h"
#include "winmgr/w4window.h"
#include "defs/d8windef.h"

namespace {

hstring ServicesH(const char* s) { return hstring().copyc(s); }

uint32_t Be32(const std::vector<uint8_t>& a, size_t at) {
  return uint32_t(a[at]) << 24 | uint32_t(a[at + 1]) << 16 | uint32_t(a[at + 2]) << 8 | a[at + 3];
}

class ListServices : public DispatchTest {
 public:
  void SetUp() override {
    extraUnits =
        "WINDOW RowsWClass BEGIN WINDOWBEGIN(\"Rows\", RowsWClass, 0, \"\"); SETWRECT(20, 40, 420, 300); "
        "DataList(10, 10, -10, -10, \"Rows\"); DataList(10, 10, 100, 100, \"Web\"); "
        "EndWindow; END;\n"
        "GLOBAL PROCEDURE PlainWClassButtonFlags(INTEGER wn, VAR BOOLEAN newf, VAR BOOLEAN dupf, VAR BOOLEAN okf, "
        "VAR BOOLEAN restf) BEGIN okf = false; END;\n";
    DispatchTest::SetUp();
  }
};

TEST_F(ListServices, AddListRowLayoutAndLengths) {
  const int w = Open("RowsWClass");
  ASSERT_GT(w, 0);
  // Before any row a pair goes nowhere; an unknown control takes nothing.
  AddListData(int16_t(w), ServicesH("Rows"), ServicesH("x"), ServicesH("yz"));
  AddListRow(int16_t(w), ServicesH("Nothing"), 1, ServicesH("ab"), 2, 0);
  EXPECT_EQ(ListData(int16_t(w), ServicesH("Rows")), nullptr);

  AddListRow(int16_t(w), ServicesH("Rows"), 1, ServicesH("ab"), 2, 0);
  const std::vector<uint8_t>* a = ListData(int16_t(w), ServicesH("Rows"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->size(), 8u + 13u);  // "ab" with no pairs: 13 bytes
  EXPECT_EQ(Be32(*a, 0), 1u);
  EXPECT_EQ(Be32(*a, 4), 8u);
  EXPECT_EQ(Be32(*a, 8), 0u);  // open until the next row
  AddListData(int16_t(w), ServicesH("Rows"), ServicesH("x"), ServicesH("yz"));
  EXPECT_EQ(Be32(*a, 8), 18u);  // a pair closes it at once
  AddListRow(int16_t(w), ServicesH("Rows"), 3, ServicesH("c"), 4, 5);
  EXPECT_EQ(Be32(*a, 0), 2u);
  EXPECT_EQ(Be32(*a, 4), 26u);
  const std::vector<ListDataRow> rows = ReadListData(*a);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].text, "ab");
  ASSERT_EQ(rows[0].pairs.size(), 1u);
  EXPECT_EQ(rows[0].pairs[0].second, "yz");
  EXPECT_EQ(rows[1].third, 5);
  // A text over 255 bytes is cut, never written past its length byte.
  AddListData(int16_t(w), ServicesH("Rows"), ServicesH("long"), ServicesH(std::string(300, 'v').c_str()));
  const std::vector<ListDataRow> again = ReadListData(*a);
  ASSERT_EQ(again.size(), 2u);
  ASSERT_EQ(again[1].pairs.size(), 1u);
  EXPECT_EQ(again[1].pairs[0].second.size(), 255u);
}

TEST(ListDataReader, DamagedAreasEndTheWalk) {
  // count 2, last row at 8; the first row claims a length past the end.
  std::vector<uint8_t> a = {0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 200, 0, 1, 1, 'a', 0, 0, 0, 0};
  EXPECT_TRUE(ReadListData(a).empty());
  a[11] = 0;  // length 0 on a row that is not the last
  a[7] = 30;
  EXPECT_TRUE(ReadListData(a).empty());
  EXPECT_TRUE(ReadListData({0, 0, 0, 9}).empty());
  // A pair whose value runs past the row is dropped, the row kept.
  std::vector<uint8_t> b = {0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 16, 0, 1, 1, 'a', 0, 2, 0, 3, 1, 'n', 9, 'v'};
  const std::vector<ListDataRow> rows = ReadListData(b);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].pairs.empty());
}

TEST_F(ListServices, WebPageByControlName) {
  const int w = Open("RowsWClass");
  SetWebPageURL(w, ServicesH("Nothing"), ServicesH("https://example.org/"));
  EXPECT_TRUE(HeadlessDesktopCalls().empty());
  SetWebPageURL(w, ServicesH("Web"), ServicesH("https://example.org/"));
  CallJavascriptOnWebView(w, ServicesH("Web"), ServicesH("go()"));
  CallJavascriptOnWebView(150, ServicesH("Web"), ServicesH("go()"));
  ASSERT_EQ(HeadlessDesktopCalls().size(), 2u);
  EXPECT_EQ(HeadlessDesktopCalls()[0], "url " + std::to_string(w) + " 1 https://example.org/");
  EXPECT_EQ(HeadlessDesktopCalls()[1], "js " + std::to_string(w) + " 1 go()");
}

TEST_F(ListServices, MatrixRowTypeFromTheStpField) {
  FileDesc2* ord = NameToVc(nullptr, "OrdVc");
  record r(ord);
  r.set_long("SerNr", 1);
  for (int i = 0; i < 3; i++) {
    row line(ord);
    line.set_integer("stp", 2);
    r.add_row(line);
  }
  const int w = Open("OrdDClass", r.get_dpr());
  ASSERT_GT(w, 0);
  ASSERT_EQ(Rc(w).count_rows(), 3);
  EXPECT_EQ(MatrixRowType(int16_t(w), 1), 2);
  EXPECT_EQ(MatrixRowType(int16_t(w), 5), 1);  // row 5 of 3 rows
  EXPECT_EQ(MatrixRowType(int16_t(w), -1), 1);
  const int def = Open("WindowDefinitionDClass", r.get_dpr());
  EXPECT_EQ(MatrixRowType(int16_t(def), 1), 1);
  EXPECT_FALSE(MRowStruckOver(int16_t(w), 7));
}

TEST_F(ListServices, DayViewPageSizesAndScrollValues) {
  const int w = Open("DayWClass");
  ASSERT_GT(w, 0);
  struct Case {
    int height, page, scroll;
  } cases[] = {{510, 23, 0}, {170, 9, 7}, {340, 19, 4}};
  for (const Case& c : cases) {
    // The grid is the window less 42 above and 79 below.
    M4Rect rect{20, 40, int16_t(20 + c.height + 121), 900};
    SizeToWrt(w, &rect);
    SetRpRt(short(w));
    const acdesc* grid = WindowAcd(w, 0);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->page, c.page) << c.height;
    EXPECT_EQ(grid->scroll, c.scroll) << c.height;
  }
}

TEST_F(ListServices, BottomBordersByClass) {
  int pattern = 0;
  const int plain = Open("PlainWClass");
  EXPECT_FALSE(WindowHasBottomBorder(plain, &pattern));
  EXPECT_EQ(pattern, 0);
  WindowDesc(plain)->bottomMessage = 1;
  EXPECT_TRUE(WindowHasBottomBorder(plain, &pattern));
  EXPECT_EQ(pattern, 93);
  EXPECT_FALSE(WindowHasBottomBorder(101, &pattern));
  EXPECT_FALSE(WindowHasBottomBar(0));
  int index = 5;
  EXPECT_EQ(NthControlOfType(plain, k4EditField, &index, 2), nullptr);
  EXPECT_EQ(index, -1);
  const int dlg = Open("SetSClass");
  EXPECT_NE(NthControlOfType(dlg, k4EditField, &index, 2), nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(GetEfFieldWidth(dlg, 1), 120);
  EXPECT_TRUE(SingleListWindow(dlg));
  EXPECT_FALSE(SingleListWindowName("ForSaleIN2SClass"));
  EXPECT_TRUE(SingleListWindowName("importdemosclass"));
}

// Headless, the HTML bottom bar is the window entry's: the flag and the
// text (new text replaces the old); numbers outside 1..100 or without a
// window change nothing. The area goes with the window.
TEST_F(ListServices, HtmlBottomBarIsKeptInTheWindowEntry) {
  const int plain = Open("PlainWClass");
  auto html = [](const char* s) {
    hstring h;
    h.copy_data(s, int(strlen(s)));
    return h;
  };
  auto shown = [&] {
    hstring out;
    M4AreaToHStr(WindowDesc(plain)->bottomArea, out);
    return std::string(out.data() ? out.data() : "", size_t(out.length()));
  };
  for (const char* text : {"<p>one</p>", "<p>two</p>"}) {
    SetWindowAutomatedSales(plain, html(text));
    EXPECT_EQ(WindowDesc(plain)->bottomMessage, 1);
    EXPECT_EQ(shown(), text);
    int pattern = 0;
    EXPECT_TRUE(WindowHasBottomBorder(plain, &pattern));
  }
  for (int wn : {0, -1, 101, plain + 1}) SetWindowAutomatedSales(wn, html("x"));
  EXPECT_EQ(shown(), "<p>two</p>");
  EXPECT_EQ(WindowDesc(plain + 1), nullptr);
}

// The browse bit of the definition decides: without it the window may not
// be browsed (false); a window without a definition is not held back.
TEST_F(ListServices, DontBrowseTestFollowsTheBrowseBit) {
  const int plain = Open("PlainWClass");
  auto* wcd = const_cast<WcdType*>(WindowWcdp(plain, 1));
  ASSERT_NE(wcd, nullptr);
  wcd->options = uint16_t(wcd->options | kWoBrowseButtons);
  EXPECT_TRUE(DontBrowseTest(plain));
  wcd->options = uint16_t(wcd->options & ~kWoBrowseButtons);
  EXPECT_FALSE(DontBrowseTest(plain));
  EXPECT_TRUE(DontBrowseTest(101));
}

TEST_F(ListServices, ButtonFlagsHookChangesOnlyWhatItSets) {
  const int w = Open("PlainWClass");
  uint8_t n = 1, dup = 1, ok = 1, restore = 0;
  SetButFlagSpec(w, &n, &dup, &ok, &restore);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(dup, 1);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(restore, 0);
  // A class without the routine leaves the flags alone.
  uint8_t n2 = 1, d2 = 0, o2 = 1, r2 = 1;
  SetButFlagSpec("RowsWClass", &n2, &d2, &o2, &r2);
  EXPECT_EQ(o2, 1);
}

TEST_F(ListServices, CompanyChooserWithoutARowDoesNothing) {
  const int w = Open("CompaniesSClass");
  SelectCompany(w, -1);
  EXPECT_TRUE(WindowOpen(w));
}

class ListCopy : public DispatchTest {
 public:
  int32_t Customer(const char* code, const char* name) {
    FileDesc2* cu = NameToVc(nullptr, "CUVc");
    record r(cu);
    r.set_cstring("Code", code);
    r.set_cstring("Name", name);
    r.set_cstring("Person", "P");
    r.set_cstring("InvAddr0", "Street 1");
    return Store(r);
  }
  static int Lines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\r')); }
};

TEST_F(ListCopy, CustomersCopyTheirLabelForm) {
  const int w = Open("CULClass");
  ASSERT_GT(w, 0);
  const int32_t a = Customer("C1", "Alpha"), b = Customer("C2", "Beta");
  RLSetSelectionIDs(w, {b, -1, a});
  std::string text;
  DoListCopy(short(w), text);
  EXPECT_EQ(Lines(text), 16);  // seven field lines and a blank line each
  EXPECT_EQ(text.substr(0, 6), "Beta\rP");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  DoEditCopy(short(w));
  EXPECT_EQ(HeadlessClipboard(), text);
}

TEST_F(ListCopy, OverAThousandSelectedCopiesNothing) {
  const int w = Open("CULClass");
  const int32_t a = Customer("C1", "Alpha");
  std::vector<int32_t> ids(1001, a);
  RLSetSelectionIDs(w, ids);
  std::string text;
  DoListCopy(short(w), text);
  EXPECT_EQ(text, "");
  ids.resize(1000);
  RLSetSelectionIDs(w, ids);
  DoListCopy(short(w), text);
  EXPECT_EQ(Lines(text), 8000);
}

TEST_F(ListCopy, ItemListsHideTheCostPriceWithoutTheRight) {
  FileDesc2* in = NameToVc(nullptr, "INVc");
  record r(in);
  r.set_cstring("Code", "I1");
  r.set_cstring("Name", "Bolt");
  m4val price{}, cost{};
  StrToVal(ServicesH("12.5"), &price);
  StrToVal(ServicesH("777.25"), &cost);
  r.set_val("UPrice1", price);
  r.set_val("CostPrice", cost);
  const int32_t id = Store(r);
  // The item list and any other list of the item register.
  for (const char* cls : {"INLClass", "ItemStockLClass"}) {
    const int w = Open(cls);
    RLSetSelectionIDs(w, {id});
    std::string text;
    DoListCopy(short(w), text);
    EXPECT_EQ(text.find("777"), std::string::npos) << cls << ": " << text;
    EXPECT_EQ(text.substr(0, 8), "I1\rBolt\r") << cls;
  }
}

}  // namespace
