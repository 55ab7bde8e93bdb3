// Saving record windows on a real database and headless windows: the
// user-action kinds of an insert, the matrix check before a save and the
// focus it leaves, the refresh of open record windows after a reconnect
// (re-read, lock taken again, a record stored meanwhile), and Remove in a
// virtual register.
#include <string>
#include <vector>

#include "amain/commands/cmdfixture.h"
#include "base/m4hand.h"
#include "client/m4outstanding.h"
#include "defs/d8matrix.h"
#include "engine/d4desc.h"
#include "lists/u4regwindow.h"
#include "lists/u4usererr.h"
#include "records/m4compare.h"
#include "records/m4locks.h"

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

}  // namespace
