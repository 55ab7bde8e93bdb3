// A script reads an open window's record and puts a changed one back: a
// report's window takes its criteria, a settings window its rows (read
// with what is not stored yet), and both are refreshed on screen at once;
// a record the window does not show is refused and the window left.
#include <gtest/gtest.h>

#include <string>

#include "amain/controls/ctlfixture.h"
#include "compiler/q4callin.h"
#include "defs/d8lookup.h"
#include "records/m4fields.h"

namespace windowrecord_test {

constexpr const char kUnits[] =
    "WINDOW CritRClass BEGIN WINDOWBEGIN(\"Criteria\", CritRClass, 6, \"\"); SETWRECT(20, 40, 420, 300);\n"
    "  USEVIEW(RcVc); EditField(130, 20, 100, \"Name\", 3, f1, false, \"\"); EndWindow; END;\n"
    "WINDOW NoteBClass BEGIN WINDOWBEGIN(\"Notes\", NoteBClass, 9, \"\"); SETWRECT(20, 40, 420, 300);\n"
    "  USEVIEW(NoteRowsBlock); MATRIXBEGIN(10, 20, -25, -10, \"Rows\", 20);\n"
    "  MATCOL(1, 90, \"Code\", 0, Code, false, \"\"); EndMatrix; EndWindow; END;\n"
    "GLOBAL PROCEDURE PutCriteria() BEGIN\n"
    "  RECORD RcVc rc; INTEGER wn;\n"
    "  wn = FINDWINDOW(\"CritRClass\");\n"
    "  GETWINDOWRECORD(wn, rc);\n"
    "  rc.f1 = rc.f1 & \"Spring\";\n"
    "  PUTWINDOWRECORD(wn, rc);\n"
    "END;\n"
    "GLOBAL PROCEDURE PutCriteriaBack() BEGIN\n"
    "  RECORD RcVc rc; INTEGER wn;\n"
    "  wn = FINDWINDOW(\"CritRClass\");\n"
    "  GETWINDOWRECORD(wn, rc);\n"
    "  PUTWINDOWRECORD(wn, rc);\n"
    "END;\n"
    "GLOBAL PROCEDURE AddNoteRow() BEGIN\n"
    "  RECORD NoteRowsBlock b; ROW NoteRowsBlock r; INTEGER wn;\n"
    "  wn = FINDWINDOW(\"NoteBClass\");\n"
    "  GETWINDOWRECORD(wn, b);\n"
    "  r.stp = 1; r.Code = \"Y\" & MATROWCNT(b);\n"
    "  MATROWPUT(b, MATROWCNT(b), r);\n"
    "  PUTWINDOWRECORD(wn, b);\n"
    "END;\n"
    "GLOBAL PROCEDURE PutWrongRecords() BEGIN\n"
    "  RECORD IVVc iv; RECORD NoteRowsBlock b; RECORD RcVc rc;\n"
    "  iv.CustCode = \"C1\"; rc.f1 = \"Winter\";\n"
    "  PUTWINDOWRECORD(FINDWINDOW(\"CritRClass\"), iv);\n"
    "  PUTWINDOWRECORD(FINDWINDOW(\"CritRClass\"), b);\n"
    "  PUTWINDOWRECORD(FINDWINDOW(\"NoteBClass\"), iv);\n"
    "  PUTWINDOWRECORD(FINDWINDOW(\"NoteBClass\"), rc);\n"
    "  PUTWINDOWRECORD(FINDWINDOW(\"PlainWClass\"), iv);\n"
    "END;\n"
    "GLOBAL PROCEDURE PutPlainCriteria() BEGIN\n"
    "  RECORD RcVc rc;\n"
    "  rc.f1 = \"Summer\";\n"
    "  PUTWINDOWRECORD(FINDWINDOW(\"PlainWClass\"), rc);\n"
    "END;\n";

class WindowRecord : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits(kUnits);
    rc = NameToVc(ggp, "RcVc");
    notes = NameToBlock("NoteRowsBlock");
    ASSERT_NE(rc, nullptr);
    ASSERT_NE(notes, nullptr);
  }
  std::string CriteriaName(int w) {
    unsigned char text[256];
    F3Get(rc, GetRa(w), F4FieldNumber(rc, hstring().copyc("f1"), 1), text, 0);
    return std::string(reinterpret_cast<char*>(text + 1), text[0]);
  }
  M4Handle Rows(int w) { return *static_cast<M4Handle*>(GetRa(w)); }
  FileDesc2* rc = nullptr;
  BlockDesc* notes = nullptr;
};

TEST_F(WindowRecord, AReportWindowTakesTheCriteriaAndShowsThem) {
  const int w = Open("CritRClass");
  ASSERT_GT(w, 0);
  // The record put back as the window holds it leaves the window unchanged.
  ASSERT_TRUE(CallQsl("PutCriteriaBack"));
  EXPECT_EQ(WindowState(w), 0);
  const int refreshes = HeadlessWindowOf(w)->refreshes;
  const int reloads = HeadlessWindowOf(w)->tableReloads;
  ASSERT_TRUE(CallQsl("PutCriteria"));
  EXPECT_EQ(CriteriaName(w), "Spring");
  EXPECT_GT(HeadlessWindowOf(w)->refreshes, refreshes) << "the fields show the new values";
  EXPECT_GT(HeadlessWindowOf(w)->tableReloads, reloads);
  EXPECT_NE(WindowState(w), 0) << "the window is being changed";
  // The second run reads what the first one put.
  ASSERT_TRUE(CallQsl("PutCriteria"));
  EXPECT_EQ(CriteriaName(w), "SpringSpring");
}

TEST_F(WindowRecord, ASettingsWindowTakesRowsAddedToWhatItHolds) {
  const int w = Open("NoteBClass");
  ASSERT_GT(w, 0);
  ASSERT_EQ(BlockRowCnt(notes, Rows(w)), 0);
  const int refreshes = HeadlessWindowOf(w)->refreshes;
  ASSERT_TRUE(CallQsl("AddNoteRow"));
  // The second row is added to the first, which is in the window only:
  // the stored block has none.
  ASSERT_TRUE(CallQsl("AddNoteRow"));
  ASSERT_EQ(BlockRowCnt(notes, Rows(w)), 2);
  EXPECT_EQ(MatRwcnt(w), 2);
  EXPECT_GT(HeadlessWindowOf(w)->refreshes, refreshes) << "the matrix shows the new rows";
  EXPECT_NE(WindowState(w), 0) << "the block is locked for the change";
  for (int row = 0; row < 2; row++) {
    std::vector<char> image(size_t(notes->length));
    BlockRowGet(notes, Rows(w), row, image.data());
    hstring code;
    B4RowGetStr(notes, image.data(), "Code", code);
    EXPECT_EQ(std::string(code.data() ? code.data() : "", size_t(code.length())), "Y" + std::to_string(row));
  }
}

TEST_F(WindowRecord, ARecordTheWindowDoesNotShowIsRefused) {
  const int crit = Open("CritRClass");
  const int block = Open("NoteBClass");
  const int plain = Open("PlainWClass");
  ASSERT_GT(crit, 0);
  ASSERT_GT(block, 0);
  ASSERT_GT(plain, 0);
  LogCapture log;
  ASSERT_TRUE(CallQsl("PutWrongRecords"));
  EXPECT_EQ(log.count("PutWindowRecord with wrong fnr"), 2) << log.text();
  EXPECT_EQ(log.count("PutWindowRecord with wrong bln"), 2) << log.text();
  EXPECT_EQ(log.count("PutWindowRecord with no record or block allowed"), 1) << log.text();
  EXPECT_EQ(CriteriaName(crit), "");
  EXPECT_EQ(BlockRowCnt(notes, Rows(block)), 0);
  EXPECT_EQ(WindowState(crit), 0) << "a refused record starts no change";
  // A window without a register takes report criteria.
  ASSERT_TRUE(CallQsl("PutPlainCriteria"));
  EXPECT_EQ(log.count("PutWindowRecord with"), 5) << log.text();
}

}  // namespace windowrecord_test
