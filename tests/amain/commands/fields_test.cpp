// Field moves, typing and pasting: Tab wraps, matrix rows, the length and
// case rules of typed and pasted text.
#include "cmdfixture.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4typing.h"
#include "files/f4log.h"
#include "lists/u4regwindow.h"

namespace {

class FieldsTest : public CmdTest {
 protected:
  int OpenItems() {
    const int w = Open("ItemDClass");
    EXPECT_GT(w, 0);
    SetRs(w, kRsNew);
    return w;
  }
  static std::string Editor(int w) { return EFText(w); }
  static unsigned char* P(const std::string& s) {
    static unsigned char buf[256];
    buf[0] = static_cast<unsigned char>(s.size());
    std::memcpy(buf + 1, s.data(), s.size());
    return buf;
  }
};

TEST_F(FieldsTest, TabWrapsAndShiftTabGoesToTheLast) {
  LoadUnits();
  const int w = Open("CUDClass", Customer("T", "x"));
  SetRs(w, kRsNew);
  EFGoto(short(w), 3, 1);
  EFMove(w, kMoveNext);
  EXPECT_EQ(WindowFn(w), 1);
  EFMove(w, kMovePrev);
  EXPECT_EQ(WindowFn(w), 3);
  EFMove(w, kMoveFirst);
  EXPECT_EQ(WindowFn(w), 1);
}

TEST_F(FieldsTest, TabInTheLastColumnGoesToTheNextRow) {
  LoadUnits();
  const int w = OpenItems();
  int first = 0, columns = 0;
  MatSize(w, &first, &columns);
  ASSERT_EQ(columns, 2);
  ASSERT_TRUE(EFGoto(short(w), short(first + 1), 1));  // row 0, last column
  EFMove(w, kMoveNext);
  EXPECT_EQ(WindowFn(w), first + columns);  // row 1, column 0
  EFMove(w, kMoveUp);
  EXPECT_EQ(WindowFn(w), first);
}

// A window whose edit field follows its matrix: a Tab walk that reaches
// the matrix goes into its first cell, not past the rows to that field;
// a walk down from the last row never tries a cell past the matrix's
// rows (each such try would log a line) and goes round to field 1.
const char kRowsThenTotal[] =
    "WINDOW TotalDClass BEGIN\n"
    "  WINDOWBEGIN(\"Total\", TotalDClass, 3, \"\");\n"
    "  SETWRECT(20, 40, 620, 500);\n"
    "  USEVIEW(ItemVc);\n"
    "  EditField(100, 20, 120, \"Code\", 3, Code, false, \"\");\n"
    "  MATRIXBEGIN(4, 120, -10, -40, Rows, 3);\n"
    "  MATCOL(1, 60, \"Art\", 3, ArtCode, false, \"\");\n"
    "  MATCOL(1, 40, \"Sh\", 3, Short, false, \"\");\n"
    "  EndMatrix;\n"
    "  EditField(100, -30, 120, \"Codes\", 3, Codes, false, \"\");\n"
    "  EndWindow;\n"
    "END;\n";

std::vector<std::string> g_logged;
void KeepLine(int, const hstring& text, const char*) { g_logged.emplace_back(text.data(), size_t(text.length())); }
void KeepFileLine(const hstring&, const char*) {}
const LogSink kKeepLines = {KeepLine, KeepFileLine};

TEST_F(FieldsTest, AWalkEntersTheMatrixAndNeverPassesItsRows) {
  LoadUnits(kRowsThenTotal);
  const int w = Open("TotalDClass");
  ASSERT_GT(w, 0);
  SetRs(w, kRsNew);
  int first = 0, columns = 0;
  MatSize(w, &first, &columns);
  ASSERT_EQ(columns, 2);
  ASSERT_TRUE(EFGoto(short(w), 1, 1));
  EFMove(w, kMoveNext);
  EXPECT_EQ(WindowFn(w), first);
  g_logged.clear();
  SetLogSink(&kKeepLines);
  ASSERT_TRUE(EFGoto(short(w), short(first + 2 * columns), 1));  // the last row
  EF2Paste(w, P("A1"));
  EFMove(w, kMoveDown);
  const int afterDown = WindowFn(w);
  ASSERT_TRUE(EFGoto(short(w), 1, 1));
  EFMove(w, kMovePrev);
  const int afterShiftTab = WindowFn(w);
  InstallLogSink();
  EXPECT_EQ(afterDown, 1);
  EXPECT_EQ(afterShiftTab, first + 3 * columns - 1);
  EXPECT_TRUE(g_logged.empty()) << g_logged.size() << " lines, the first: " << g_logged.front();
}

TEST_F(FieldsTest, PointInRectangle) {
  auto pt = [](int h, int v) { return int32_t((uint32_t(uint16_t(h)) << 16) | uint16_t(v)); };
  const M4Rect r{10, 20, 30, 40};         // top, left, bottom, right
  const M4Rect reversed{30, 40, 10, 20};  // bottom above top, right left of left
  struct Case {
    int h, v;
    bool in;
  };
  const Case cases[] = {{20, 10, true}, {40, 30, true}, {30, 20, true}, {19, 20, false},
                        {41, 20, false}, {30, 9, false}, {30, 31, false}, {-5, -5, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(M4PtInRect(pt(c.h, c.v), r), c.in) << c.h << "," << c.v;
    EXPECT_EQ(M4PtInRect(pt(c.h, c.v), reversed), c.in) << c.h << "," << c.v << " reversed";
  }
}

TEST_F(FieldsTest, TypingFollowsTheFieldsRules) {
  LoadUnits();
  const int w = OpenItems();
  // An M4Code field takes upper case.
  ASSERT_TRUE(EFGoto(short(w), 1, 1));
  EF2Paste(w, P("abc"));
  EXPECT_EQ(Editor(w), "ABC");
  // A cell of length 2 beeps at the third character.
  int first = 0, columns = 0;
  MatSize(w, &first, &columns);
  ASSERT_TRUE(EFGoto(short(w), short(first + 1), 1));
  const int beeps = HeadlessBeeps();
  EF2Paste(w, P("abc"));
  EXPECT_EQ(Editor(w), "ab");
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);
  // A Tab stops a one-line paste.
  ASSERT_TRUE(EFGoto(short(w), 2, 1));
  EF2Paste(w, P("one\ttwo"));
  EXPECT_EQ(Editor(w), "one");
}

// A character goes in only when all of its bytes fit: "é" (two bytes) in
// a cell with one byte left is refused whole.
TEST_F(FieldsTest, AMultiByteCharacterAtTheLimitIsRefusedWhole) {
  LoadUnits();
  const int w = OpenItems();
  int first = 0, columns = 0;
  MatSize(w, &first, &columns);
  ASSERT_TRUE(EFGoto(short(w), short(first + 1), 1));
  EF2Paste(w, P("a\xC3\xA9z"));
  EXPECT_EQ(Editor(w), "a");
  EXPECT_TRUE(EFText(w).size() == 1);
}

TEST_F(FieldsTest, CodeListPasteReplacesTheLastCode) {
  LoadUnits();
  const int w = OpenItems();
  ASSERT_TRUE(EFGoto(short(w), 2, 1));
  EF2Paste(w, P("X9,Y8"));
  EFPaste(w, P("A1"), true, false, true);
  EXPECT_EQ(Editor(w), "X9,A1");
  // An M4Code field is replaced whole.
  ASSERT_TRUE(EFGoto(short(w), 1, 1));
  EF2Paste(w, P("X9"));
  EFPaste(w, P("A1"), true, false, true);
  EXPECT_EQ(Editor(w), "A1");
}

// Joining a code to a long list would pass 255 bytes and cut a code in the
// middle: the paste is refused with a beep.
TEST_F(FieldsTest, ACodeListPastePast255BytesIsRefused) {
  LoadUnits();
  const int w = OpenItems();
  ASSERT_TRUE(EFGoto(short(w), 2, 1));
  const std::string list = std::string(250, 'x') + ",Y8";
  EF2Paste(w, P(list));
  ASSERT_EQ(Editor(w), list);
  const int beeps = HeadlessBeeps();
  EFPaste(w, P("LONGCODE"), true, false, true);
  EXPECT_EQ(Editor(w), list);
  EXPECT_EQ(HeadlessBeeps(), beeps + 1);
}

}  // namespace
