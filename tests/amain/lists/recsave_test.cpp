// Saving record windows on a real database and headless windows: the
// user-action kinds of an insert, the matrix check before a save and the
// focus it leaves, the refresh of open record windows after a reconnect
// (re-read, lock taken again, a record stored meanwhile), Remove in a
// virtual register, the approved-invoice user actions, the sister record
// stored with its main record, and a save refused by the register's check
// in touch-screen and record windows.
#include <string>
#include <vector>

#include "amain/commands/cmdfixture.h"
#include "base/m4hand.h"
#include "client/m4outstanding.h"
#include "defs/d8matrix.h"
#include "engine/d4desc.h"
#include "lists/u4regwindow.h"
#include "defs/d8usererr.h"
#include "records/m4compare.h"
#include "records/m4fields.h"
#include "records/m4locks.h"
#include "winmgr/w4close.h"
#include "winmgr/w4window.h"

namespace {

// The same matrix in a class whose rows are never checked.
constexpr const char kSaveUnits[] =
    "WINDOW MATVARINSClass BEGIN\n"
    "  WINDOWBEGIN(\"Vars\", MATVARINSClass, 3, \"\");\n"
    "  USEVIEW(ItemVc);\n"
    "  EditField(100, 20, 120, \"Code\", 3, Code, false, \"\");\n"
    "  MATRIXBEGIN(4, 120, -10, -40, Rows, 5);\n"
    "  MATCOL(1, 60, \"Art\", 3, ArtCode, false, \"\");\n"
    "  MATCOL(1, 40, \"Sh\", 3, Short, false, \"\");\n"
    "  EndWindow;\n"
    "END;\n";

// The item matrix in a point-of-sale class, shown in touch-screen look,
// and an item check that refuses the code "bad" with a field error in row
// 2 of the matrix.
constexpr const char kTouchUnits[] =
    "WINDOW POSIVDClass BEGIN\n"
    "  WINDOWBEGIN(\"POS\", POSIVDClass, 3, \"\");\n"
    "  SETWRECT(20, 40, 620, 500);\n"
    "  USEVIEW(ItemVc);\n"
    "  EditField(100, 20, 120, \"Code\", 3, Code, false, \"\");\n"
    "  EditField(100, 40, 120, \"Codes\", 3, Codes, false, \"\");\n"
    "  MATRIXBEGIN(4, 120, -10, -40, Rows, 5);\n"
    "  MATCOL(1, 60, \"Art\", 3, ArtCode, false, \"\");\n"
    "  MATCOL(1, 40, \"Sh\", 3, Short, false, \"\");\n"
    "  EndWindow;\n"
    "END;\n"
    "GLOBAL FUNCTION LONGINT ItemVcRecordCheck(RECORD ItemVc c, RECORD ItemVc c2, LONGINT st, LONGINT ck) BEGIN\n"
    "  ItemVcRecordCheck = 0;\n"
    "  IF c.Codes = \"bad\" BEGIN RECORDCHECKERROR(1058, \"\", 2, \"ArtCode\"); ItemVcRecordCheck = -1; END;\n"
    "END;\n";

class RecSaveTest : public CmdTest {
 public:
  void TearDown() override {
    InitLockTables();
    SetMatrixTidying(true);
    CmdTest::TearDown();
  }
  static std::vector<int32_t> Messages(const UserErrorCollection& c) {
    std::vector<int32_t> out;
    for (const CollectedMessage& m : c.collected().messages) out.push_back(m.number);
    return out;
  }
  // A new item record in a window of the class with matrix rows of these
  // codes ("" a blank row).
  int ItemWindow(const char* cls, const std::string& code, const std::vector<std::string>& rows) {
    const int w = Open(cls);
    EXPECT_GT(w, 0);
    SetRs(w, kRsNew);
    FileDesc2* item = WindowFile(w);
    F4SetStr(item, GetRa(w), "Code", hstring().copyc(code.c_str()));
    const MatrixDesc* m = WindowMatrix(w);
    EXPECT_TRUE(HM2SetSize(MatGetp(w), int(rows.size()) * m->rowLength));
    for (size_t r = 0; r < rows.size(); r++) {
      void* row = static_cast<char*>(static_cast<void*>(MatGeth(w))) + int64_t(r) * m->rowLength;
      unsigned char text[256];
      text[0] = uint8_t(rows[r].size());
      std::memcpy(text + 1, rows[r].data(), rows[r].size());
      F3RowSet(item, row, RecordRowFieldNumber(item, "ArtCode"), text);
    }
    return w;
  }
  bool ItemStored(const std::string& code) {
    FileDesc2* item = NameToVc(ggp, "ItemVc");
    ScopedImage image(item);
    F4SetStr(item, image.get(), "Code", hstring().copyc(code.c_str()));
    return m4_ReadFirstLPMain(item, image.get(), 1, kIxExact, nullptr, nullptr);
  }
  void StoreElsewhere(const std::string& code, const std::string& name) {
    ScopedImage old(cu), changed(cu);
    F4SetStr(cu, old.get(), "Code", hstring().copyc(code.c_str()));
    ASSERT_TRUE(m4_ReadFirstLPMain(cu, old.get(), 1, kIxExact, nullptr, nullptr));
    CopyPost(cu, old.get(), changed.get());
    F4SetStr(cu, changed.get(), "Name", hstring().copyc(name.c_str()));
    int16_t error = 0;
    ASSERT_TRUE(m4_UpdatePostID4(cu, changed.get(), old.get(), &error, -1));
  }
};

// The first insert into an empty register is logged as kind 8, later ones
// as kind 30; the stored image becomes the window's unchanged copy.
TEST_F(RecSaveTest, AnInsertIsLoggedByWhetherTheRegisterWasEmpty) {
  LoadUnits();
  LogCapture log;
  const auto verbosity = ggp->verbosity;
  ggp->verbosity = kVerbDebug;
  for (const char* code : {"I1", "I2"}) {
    const int w = Open("CUDClass");
    SetRs(w, kRsNew);
    SetField(w, "Code", code);
    SetField(w, "Name", code);
    ASSERT_TRUE(ViewInsert(w)) << code;
    EXPECT_EQ(StoredName(code), code);
    EXPECT_TRUE(CompPosts(cu, GetRa(w), GetRa2(w), 0, false)) << code;
  }
  ggp->verbosity = verbosity;
  EXPECT_EQ(log.count("user action 8 "), 1) << log.text();
  EXPECT_EQ(log.count("user action 30 "), 1) << log.text();
}

// A blank row between rows with data is a bad row: the check names the
// first field of that row (after message 1006), the save stops there with
// the focus on it, and nothing is stored. Switched off, or in
// "MATVARINSClass", the rows pass.
TEST_F(RecSaveTest, TheMatrixCheckStopsTheSaveAtTheFirstBadRow) {
  LoadUnits(kSaveUnits);
  struct Case {
    const char* what;
    const char* cls;
    bool tidying;
    bool refused;
  } cases[] = {{"a bad row", "ItemDClass", true, true},
               {"the check switched off", "ItemDClass", false, false},
               {"MATVARINSClass", "MATVARINSClass", true, false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string code = "M" + std::to_string(++n);
    const int w = ItemWindow(c.cls, code, {"A", "", "C"});
    SetMatrixTidying(c.tidying);
    const int badField = WindowMatrix(w)->firstColumn + 1 * WindowMatrix(w)->columnCount;
    {
      UserErrorCollection messages;
      EXPECT_EQ(WFixMat(nullptr, w, true), c.refused ? badField : 0) << c.what;
      EXPECT_EQ(Messages(messages), c.refused ? std::vector<int32_t>{1006} : std::vector<int32_t>{}) << c.what;
    }
    UserErrorCollection quiet;
    EXPECT_EQ(ViewInsert(w), !c.refused) << c.what;
    EXPECT_EQ(ItemStored(code), !c.refused) << c.what;
    if (c.refused) {
      EXPECT_EQ(WindowFn(w), badField) << c.what;
      EXPECT_EQ(WindowState(w), kRsNew) << c.what;
    }
    WClose(short(w), 1);
  }
}

// After a reconnect: a viewing window shows what is stored now, an editing
// window holds its lock again and keeps what the user typed, and one whose
// record was stored by somebody else meanwhile shows 1404 and the stored
// record, unlocked. The client's reconnect runs this refresh.
TEST_F(RecSaveTest, AReconnectRereadsWindowsAndTakesTheirLocksAgain) {
  LoadUnits();
  for (const char* code : {"V", "L", "S"}) Store(code, code);
  const int viewing = Open("CUDClass", Customer("V", "V"));
  const int editing = Open("CUDClass", Customer("L", "L"));
  const int stale = Open("CUDClass", Customer("S", "S"));
  ASSERT_TRUE(DoUpdate(editing));
  ASSERT_TRUE(DoUpdate(stale));
  SetField(editing, "Name", "Typed");
  // The server that held the locks is gone; meanwhile others stored.
  InitLockTables();
  StoreElsewhere("V", "Viewed");
  StoreElsewhere("S", "Other");

  const ReconnectedFn hook = SetReconnectedHook(nullptr);
  EXPECT_EQ(hook, &ReReadOpenRecordWindows);
  SetReconnectedHook(hook);
  {
    UserErrorCollection messages;
    hook();
    EXPECT_EQ(Messages(messages), std::vector<int32_t>{1404});
  }

  EXPECT_EQ(Field(viewing, "Name"), "Viewed");
  EXPECT_EQ(WindowState(viewing), 0);
  EXPECT_EQ(WindowState(editing), kRsChanged);
  EXPECT_EQ(Field(editing, "Name"), "Typed");
  EXPECT_TRUE(IsPostLocked(cu, GetRa2(editing)));
  EXPECT_EQ(WindowState(stale), 0);
  EXPECT_EQ(Field(stale, "Name"), "Other");
  EXPECT_FALSE(IsPostLocked(cu, GetRa2(stale)));
  // The editing window's save goes through with its lock.
  EXPECT_TRUE(ViewUpdate(editing));
  EXPECT_EQ(StoredName("L"), "Typed");
}

// A virtual register (flag 0x2000) keeps no records of its own: Remove
// leaves the shown record and the window as they are.
TEST_F(RecSaveTest, RemoveLeavesAVirtualRegistersRecord) {
  LoadUnits();
  Store("X", "X");
  const int w = Open("CUDClass", Customer("X", "X"));
  cu->flags |= kRegVirtual;
  DoRemove(w);
  cu->flags &= ~uint32_t(kRegVirtual);
  EXPECT_EQ(StoredName("X"), "X");
  EXPECT_TRUE(WindowOpen(w));
  EXPECT_EQ(WindowState(w), 0);
}

// An invoice register with its approval flag, and a customer window whose
// sister record is the customer's note.
constexpr const char kInvoiceUnits[] =
    "WINDOW IVDClass BEGIN WINDOWBEGIN(\"Invoice\", IVDClass, 3, \"\"); USEVIEW(IVVc);\n"
    "  EditField(100, 20, 120, \"No\", 2, SerNr, false, \"\");\n"
    "  EditField(100, 40, 120, \"OK\", 3, OKFlag, false, \"\"); EndWindow; END;\n"
    "WINDOW CUSisDClass BEGIN WINDOWBEGIN(\"Customer\", CUSisDClass, 3, \"\"); USEVIEW(CUVc);\n"
    "  USESISTERVIEW(CUNoteVc);\n"
    "  EditField(100, 20, 120, \"Code\", 2, Code, false, \"\");\n"
    "  EditField(100, 40, 200, \"Name\", 3, Name, false, \"\"); EndWindow; END;\n";

class RecSaveInvoiceTest : public RecSaveTest {
 public:
  void DeclareMore() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "IVVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "OKFlag", M4Int},
             {RecordField, "Comment", M4Str, 40}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "CUNoteVc"}, {RecordField, "Code", M4Str, 80}, {RecordField, "Note", M4Str, 40},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  }
  void SetUp() override {
    RecSaveTest::SetUp();
    savedType_ = ggp->programType;
    savedVerbosity_ = ggp->verbosity;
    ggp->verbosity = kVerbDebug;
  }
  void TearDown() override {
    ggp->programType = savedType_;
    ggp->verbosity = savedVerbosity_;
    RecSaveTest::TearDown();
  }
  std::string StoredNote(const std::string& code) {
    FileDesc2* note = NameToVc(ggp, "CUNoteVc");
    ScopedImage image(note);
    F4SetStr(note, image.get(), "Code", hstring().copyc(code.c_str()));
    if (!m4_ReadFirstLPMain(note, image.get(), 1, kIxExact, nullptr, nullptr)) return "-";
    hstring v;
    F4GetStr(note, image.get(), "Note", v);
    return std::string(v.data() ? v.data() : "", size_t(v.length()));
  }

 private:
  int savedType_ = 0;
  decltype(ggp->verbosity) savedVerbosity_{};
};

// In the product family, saving an approved invoice logs kind 28 when it
// is the register's only invoice (the first insert, or an update with one
// stored) and 27 otherwise; an invoice not approved, or another edition,
// logs neither.
TEST_F(RecSaveInvoiceTest, AnApprovedInvoiceLogsItsUserAction) {
  LoadUnits(kInvoiceUnits);
  FileDesc2* iv = NameToVc(ggp, "IVVc");
  ASSERT_NE(iv, nullptr);
  struct Step {
    const char* what;
    int programType;
    int32_t serNr;
    int okFlag;
    bool update;
    const char* logged;  // the kind logged, or nullptr for neither
  };
  const Step steps[] = {
      {"first invoice, approved", 4, 1, 1, false, "28"},
      {"its update, the only one", 4, 1, 1, true, "28"},
      {"second invoice, not approved", 4, 2, 0, false, nullptr},
      {"third invoice, approved", 4, 3, 1, false, "27"},
      {"its update, one of three", 4, 3, 1, true, "27"},
      {"another edition", 0, 4, 1, false, nullptr},
  };
  for (const Step& s : steps) {
    ggp->programType = s.programType;
    int w = 0;
    if (s.update) {
      ScopedImage image(iv);
      F4SetLong(iv, image.get(), "SerNr", s.serNr);
      ASSERT_TRUE(m4_ReadFirstLPMain(iv, image.get(), 1, kIxExact, nullptr, nullptr)) << s.what;
      w = Open("IVDClass", image.get());
      ASSERT_TRUE(DoUpdate(w)) << s.what;
    } else {
      w = Open("IVDClass");
      ASSERT_GT(w, 0) << s.what;
      SetRs(w, kRsNew);
      F4SetLong(iv, GetRa(w), "SerNr", s.serNr);
    }
    F4SetInt(iv, GetRa(w), "OKFlag", int16_t(s.okFlag));
    F4SetStr(iv, GetRa(w), "Comment", hstring().copyc(s.what));
    LogCapture log;
    ASSERT_TRUE(s.update ? ViewUpdate(w) : ViewInsert(w)) << s.what;
    EXPECT_EQ(log.count("user action 28 "), s.logged && std::string(s.logged) == "28" ? 1 : 0) << s.what;
    EXPECT_EQ(log.count("user action 27 "), s.logged && std::string(s.logged) == "27" ? 1 : 0) << s.what;
    WClose(short(w), 1);
  }
}

// The sister record is read with its main record, locked with it, and
// stored after it; when the main record is refused the sister stays as it
// was stored; a sister record not stored yet is added.
TEST_F(RecSaveInvoiceTest, TheSisterRecordIsStoredAfterItsMainRecord) {
  LoadUnits(kInvoiceUnits);
  FileDesc2* note = NameToVc(ggp, "CUNoteVc");
  Store("C1", "Ann");
  Store("C2", "Bob");
  {
    ScopedImage image(note);
    F4SetStr(note, image.get(), "Code", hstring().copyc("C1"));
    F4SetStr(note, image.get(), "Note", hstring().copyc("stored"));
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(note, image.get(), &id, &error, -1));
  }
  // Opened with its record, the window has the sister record read.
  const int w = Open("CUSisDClass", Customer("C1", "Ann"));
  ASSERT_GT(w, 0);
  WindDesc* d = WindowDesc(w);
  ASSERT_NE(d->sis, nullptr);
  hstring text;
  F4GetStr(note, d->sis, "Note", text);
  EXPECT_EQ(std::string(text.data() ? text.data() : "", size_t(text.length())), "stored");
  RegOpen(w, GetRa(w));

  // Stored: the main record, then the sister.
  ASSERT_TRUE(DoUpdate(w));
  SetField(w, "Name", "Ann B");
  F4SetStr(note, WindowDesc(w)->sis, "Note", hstring().copyc("typed"));
  EXPECT_TRUE(ViewUpdate(w));
  EXPECT_EQ(StoredName("C1"), "Ann B");
  EXPECT_EQ(StoredNote("C1"), "typed");

  // Refused: the main record's new code is another customer's.
  SetRs(w, kRsNone);  // as OK leaves the window
  ASSERT_TRUE(DoUpdate(w));
  SetField(w, "Code", "C2");
  F4SetStr(note, WindowDesc(w)->sis, "Note", hstring().copyc("lost"));
  {
    UserErrorCollection quiet;
    EXPECT_FALSE(ViewUpdate(w));
  }
  EXPECT_EQ(StoredName("C2"), "Bob");
  EXPECT_EQ(StoredNote("C1"), "typed");
  RegRestore(w);

  // A customer without a note gets one with its first save.
  Store("C3", "Cy");
  const int third = Open("CUSisDClass", Customer("C3", "Cy"));
  RegOpen(third, GetRa(third));
  ASSERT_TRUE(DoUpdate(third));
  F4SetStr(note, WindowDesc(third)->sis, "Note", hstring().copyc("new"));
  EXPECT_TRUE(ViewUpdate(third));
  EXPECT_EQ(StoredNote("C3"), "new");
}

// A save refused by the register's check with a field error in matrix row
// 2: the check's message is shown; a window in touch-screen look selects
// row 2 of its list and leaves the text cursor alone; a record window puts
// the focus on the row's field. Both for a new record and a changed one;
// nothing is stored.
TEST_F(RecSaveTest, AFieldErrorRowIsSelectedInATouchScreenWindow) {
  LoadUnits(kTouchUnits);
  struct Case {
    const char* what;
    const char* cls;
    bool insert;
    bool touch;
  } cases[] = {{"touch-screen, new", "POSIVDClass", true, true},
               {"touch-screen, changed", "POSIVDClass", false, true},
               {"record window, new", "ItemDClass", true, false},
               {"record window, changed", "ItemDClass", false, false}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string code = "T" + std::to_string(++n);
    const int w = ItemWindow(c.cls, code, {"A", "B", "C"});
    FileDesc2* item = WindowFile(w);
    if (!c.insert) {
      ASSERT_TRUE(ViewInsert(w)) << c.what;
      SetRs(w, kRsNone);
      ASSERT_TRUE(DoUpdate(w)) << c.what;
    }
    F4SetStr(item, GetRa(w), "Codes", hstring().copyc("bad"));
    UserErrorCollection messages;
    EXPECT_FALSE(c.insert ? ViewInsert(w) != 0 : ViewUpdate(w)) << c.what;
    EXPECT_EQ(WindowState(w), c.insert ? kRsNew : kRsChanged) << c.what;
    if (c.insert) {
      EXPECT_FALSE(ItemStored(code)) << c.what;
    }
    EXPECT_EQ(Messages(messages), std::vector<int32_t>{1058}) << c.what;  // the check's own message
    const MatrixDesc* m = WindowMatrix(w);
    const int rowField = m->firstColumn + 2 * m->columnCount;
    if (c.touch) {
      EXPECT_EQ(WindowDesc(w)->seltype, 2) << c.what;
      EXPECT_EQ(WindowDesc(w)->selrow, 2) << c.what;
      EXPECT_NE(WindowFn(w), rowField) << c.what;
    } else {
      EXPECT_NE(WindowDesc(w)->seltype, 2) << c.what;
      EXPECT_EQ(WindowFn(w), rowField) << c.what;
    }
    if (!c.insert) RegRestore(w);
    WClose(short(w), 1);
  }
}

}  // namespace
