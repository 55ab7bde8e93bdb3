// Record-window operations on a real database and headless windows: New
// and Duplicate of no window, the refusals of Next and Previous, the lock
// on the first change (another user's lock, a record stored since it was
// read), Remove by window kind (a mailbox list among them), the search for
// another editing window, the window's company given back on every way
// out, the HTML body of a record stored by somebody else read again, and
// a list opened by Paste Special read once.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "amain/commands/cmdfixture.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "accounting/a4reclist.h"
#include "client/m4machine.h"
#include "links/l4readflag.h"
#include "lists/u4regwindow.h"
#include "lists/u4rlselect.h"
#include "defs/d8build.h"
#include "defs/d8usererr.h"
#include "winmgr/w4services.h"
#include "commands/w4pastespec.h"
#include "commands/w4shell.h"
#include "records/m4dbread.h"
#include "records/m4locks.h"
#include "records/m4blocks.h"
#include "records/m4dbwrite.h"
#include "records/m4hooks.h"
#include "records/m4record.h"
#include "users/m4session.h"

namespace {

// A record window whose definition turns the browse buttons off.
constexpr const char kNoBrowseUnit[] =
    "WINDOW FixedDClass BEGIN WINDOWBEGIN(\"Fixed\", FixedDClass, 3, \"\"); USEVIEW(CUVc); BROWSEBUTTONS(false); "
    "EditField(100, 40, 200, \"Name\", 3, Name, false, \"\"); EndWindow; END;\n";

class RecWinTest : public CmdTest {
 public:
  void TearDown() override {
    InitLockTables();
    if (!slots_.empty()) SetThreadSlotno(threadSlot_);
    for (m4_slot_id s : slots_) (void)SetSlotUsage(s, kSlotFree);
    CmdTest::TearDown();
  }
  // A session slot of its own (the slot table is set up at the first).
  m4_slot_id TakeSlot(int32_t session) {
    if (slots_.empty()) {
      threadSlot_ = GetThreadSlotno();
      InitSlotTable();
    }
    const m4_slot_id slot = FreeClientSlot();
    EXPECT_GE(slot, 0);
    EXPECT_TRUE(SetSlotUsage(slot, kSlotNormal));
    SetSlotSessionId(slot, session, "test");
    slots_.push_back(slot);
    return slot;
  }
  // Takes the stored record's lock as another user's session.
  void LockAsAnotherUser(FileDesc2* reg, void* stored) {
    if (otherSlot_ < 0) otherSlot_ = TakeSlot(4711);
    const m4_slot_id before = GetThreadSlotno();
    SetThreadSlotno(otherSlot_);
    ScopedImage current(reg);
    hstring holder;
    EXPECT_EQ(m4_LockForUpdate(reg, stored, current.get(), 0, nullptr, nullptr, nullptr, holder), 2);
    SetThreadSlotno(before);
  }
  void LockAsAnotherUser(const std::string& code) { LockAsAnotherUser(cu, Customer(code, "")); }
  // Writes a new name over the stored customer, as another user would.
  void StoreElsewhere(const std::string& code, const std::string& name) {
    ScopedImage old(cu), changed(cu);
    F4SetStr(cu, old.get(), "Code", hstring().copyc(code.c_str()));
    ASSERT_TRUE(m4_ReadFirstLPMain(cu, old.get(), 1, kIxExact, nullptr, nullptr));
    CopyPost(cu, old.get(), changed.get());
    F4SetStr(cu, changed.get(), "Name", hstring().copyc(name.c_str()));
    int16_t error = 0;
    ASSERT_TRUE(m4_UpdatePostID4(cu, changed.get(), old.get(), &error, -1));
  }
  static std::vector<int32_t> Messages(const UserErrorCollection& c) {
    std::vector<int32_t> out;
    for (const CollectedMessage& m : c.collected().messages) out.push_back(m.number);
    return out;
  }

  m4_slot_id otherSlot_ = -1;
  m4_slot_id threadSlot_ = -1;
  std::vector<m4_slot_id> slots_;
};

TEST_F(RecWinTest, WindowZeroGetsNoNewRecordAndNoDuplicate) {
  LoadUnits(kNoBrowseUnit);
  EXPECT_FALSE(RegNew(0));
  RegDuplicate(0);
  Store("A", "a");
  const int w = Open("CUDClass", Customer("A", "a"));
  ASSERT_TRUE(RegNew(w));
  EXPECT_EQ(WindowState(w), kRsNew);
  EXPECT_EQ(Field(w, "Code"), "");
}

// Next and Previous move by key and keep the focus in its field; without
// the definition's browse flag and in the states 7 and 9 nothing changes,
// not even the focus.
TEST_F(RecWinTest, NextAndPreviousAndTheirRefusals) {
  LoadUnits(kNoBrowseUnit);
  for (const char* code : {"A", "B", "C"}) Store(code, std::string("n") + code);
  const int w = Open("CUDClass", Customer("B", "nB"));
  ASSERT_TRUE(EFGoto(short(w), 2, 1));
  RegNext(w);
  EXPECT_EQ(Field(w, "Code"), "C");
  EXPECT_EQ(WindowFn(w), 2);
  RegNext(w);  // the end of the register: still C
  EXPECT_EQ(Field(w, "Code"), "C");
  RegPrev(w);
  EXPECT_EQ(Field(w, "Code"), "B");

  struct Case {
    const char* cls;
    int state;
  };
  for (const Case& c : {Case{"FixedDClass", 0}, Case{"CUDClass", 7}, Case{"CUDClass", 9}}) {
    const int v = Open(c.cls, Customer("B", "nB"));
    ASSERT_GT(v, 0);
    WindowDesc(v)->rs = int16_t(c.state);
    const int focus = WindowFn(v);
    RegNext(v);
    RegPrev(v);
    EXPECT_EQ(Field(v, "Code"), "B") << c.cls << c.state;
    EXPECT_EQ(WindowFn(v), focus) << c.cls << c.state;
    EXPECT_EQ(WindowState(v), c.state) << c.cls;
  }
}

// Another user holds the lock: the question names the holder; "no" leaves
// the window unchanged and the other lock in place; "yes" breaks it and the
// window enters state 2 with its own lock.
TEST_F(RecWinTest, TheLockedByQuestion) {
  LoadUnits(kNoBrowseUnit);
  Store("L", "Locked");
  LockAsAnotherUser("L");
  const int w = Open("CUDClass", Customer("L", "Locked"));
  HeadlessQueueAnswer(kAnswerNo);
  EXPECT_FALSE(DoUpdate(w));
  ASSERT_EQ(HeadlessQuestions().size(), 1u);
  EXPECT_EQ(HeadlessQuestions()[0].rfind("The record is locked by ", 0), 0u) << HeadlessQuestions()[0];
  EXPECT_NE(HeadlessQuestions()[0].find(" would you like to unlock it"), std::string::npos);
  EXPECT_EQ(WindowState(w), 0);
  EXPECT_TRUE(IsPostLocked(cu, GetRa(w)));

  HeadlessQueueAnswer(kAnswerYes);
  EXPECT_TRUE(DoUpdate(w));
  EXPECT_EQ(WindowState(w), kRsChanged);
  EXPECT_TRUE(IsPostLocked(cu, GetRa(w)));
  // Cancel puts the copy back, the HTML body too, and frees the lock.
  SetField(w, "Name", "Typed");
  WindDesc* d = WindowDesc(w);
  d->html = reinterpret_cast<char*>(M4HandleFromMem("typed", 5));
  d->html2 = reinterpret_cast<char*>(M4HandleFromMem("body", 4));
  RegRestore(w);
  EXPECT_EQ(WindowState(w), 0);
  EXPECT_EQ(Field(w, "Name"), "Locked");
  ASSERT_NE(d->html, nullptr);
  EXPECT_EQ(std::string(d->html, size_t(HandleSize(reinterpret_cast<handle_dummy_struct*>(d->html)))), "body");
  EXPECT_FALSE(IsPostLocked(cu, GetRa(w)));
  EXPECT_FALSE(g_end_editing);
}

// The question is a length-byte string: a long user name is cut on a
// character boundary so that the whole text fits 255 bytes.
TEST_F(RecWinTest, TheLockedByQuestionFits255Bytes) {
  std::string name;
  for (int i = 0; i < 150; i++) name += "\xC3\xA9";  // 300 bytes
  const std::string q = LockedByQuestionText(hstring().copyc(name.c_str()));
  EXPECT_LE(q.size(), 255u);
  EXPECT_EQ(q.rfind("The record is locked by ", 0), 0u);
  const std::string tail = " would you like to unlock it";
  ASSERT_GE(q.size(), tail.size());
  EXPECT_EQ(q.substr(q.size() - tail.size()), tail);
  const std::string kept = q.substr(24, q.size() - 24 - tail.size());
  EXPECT_EQ(kept.size() % 2, 0u);  // whole two-byte characters only
  EXPECT_EQ(LockedByQuestionText(hstring().copyc("ANNA")), "The record is locked by ANNA would you like to unlock it");
}

// A record stored by somebody else since the window read it: message 1404,
// the window shows the stored version, stays in state 0 and holds no lock.
TEST_F(RecWinTest, AStaleCopyGets1404AndTheStoredVersion) {
  LoadUnits(kNoBrowseUnit);
  Store("S", "Old");
  const int w = Open("CUDClass", Customer("S", "Old"));
  StoreElsewhere("S", "New");
  UserErrorCollection messages;
  EXPECT_FALSE(DoUpdate(w));
  EXPECT_EQ(Messages(messages), std::vector<int32_t>{1404});
  EXPECT_EQ(Field(w, "Name"), "New");
  EXPECT_EQ(WindowState(w), 0);
  EXPECT_FALSE(IsPostLocked(cu, GetRa(w)));
  // The next first change locks the now current copy.
  EXPECT_TRUE(DoUpdate(w));
  EXPECT_EQ(WindowState(w), kRsChanged);
}

// Remove: nothing in state 2; 31318 in a list; a record window without
// the browse flag closes after the removal even though records remain,
// one with it shows the record that took the removed one's place.
TEST_F(RecWinTest, RemoveByWindowKindAndState) {
  LoadUnits(kNoBrowseUnit);
  for (const char* code : {"R1", "R2", "R3", "R4"}) Store(code, code);
  const int editing = Open("CUDClass", Customer("R1", "R1"));
  ASSERT_TRUE(DoUpdate(editing));
  DoRemove(editing);
  EXPECT_EQ(StoredName("R1"), "R1");
  RegRestore(editing);

  const int list = Open("CULClass");
  SetRs(list, kRsNone);  // no field of the list being edited
  UserErrorCollection messages;
  DoRemove(list);
  EXPECT_EQ(Messages(messages), std::vector<int32_t>{31318});

  const int plain = Open("FixedDClass", Customer("R2", "R2"));
  DoRemove(plain);
  EXPECT_EQ(StoredName("R2"), "");
  EXPECT_FALSE(WindowOpen(plain));

  const int browsing = Open("CUDClass", Customer("R3", "R3"));
  const int same = Open("CUDClass", Customer("R3", "R3"));
  DoRemove(browsing);
  EXPECT_EQ(StoredName("R3"), "");
  ASSERT_TRUE(WindowOpen(browsing));
  EXPECT_EQ(WindowState(browsing), 0);
  EXPECT_EQ(Field(browsing, "Code"), "R4");
  EXPECT_FALSE(WindowOpen(same));  // the other window on the removed record
}

// A removal the removal test refuses changes nothing a person sees: while
// the test runs (and shows why) the window is not yet in the removed state
// and the other window on the record is still open; afterwards both stay
// open on the stored record, also a window without the browse flag.
int g_removeTestWindow = 0, g_removeTestOther = 0;
int g_stateAtRemoveTest = -1;
bool g_otherOpenAtRemoveTest = false;

TEST_F(RecWinTest, ARefusedRemovalLeavesTheWindowsAsTheyWere) {
  LoadUnits(kNoBrowseUnit);
  Store("Q1", "Q1");
  Store("Q2", "Q2");
  RegisterNativeHook("CUVcRecordRemoveTest", [](FileDesc2*, void*, void*, int, int, int) {
    g_stateAtRemoveTest = WindowState(g_removeTestWindow);
    g_otherOpenAtRemoveTest = WindowOpen(g_removeTestOther);
    return 0;
  });
  SetAllFideToClosed();  // the hooks are bound again at the next use
  for (const char* cls : {"CUDClass", "FixedDClass"}) {
    g_removeTestWindow = Open(cls, Customer("Q1", "Q1"));
    g_removeTestOther = Open("CUDClass", Customer("Q1", "Q1"));
    g_stateAtRemoveTest = -1;
    DoRemove(g_removeTestWindow);
    EXPECT_EQ(g_stateAtRemoveTest, 0) << cls;
    EXPECT_TRUE(g_otherOpenAtRemoveTest) << cls;
    EXPECT_EQ(StoredName("Q1"), "Q1") << cls;
    ASSERT_TRUE(WindowOpen(g_removeTestWindow)) << cls;
    EXPECT_EQ(WindowState(g_removeTestWindow), 0) << cls;
    EXPECT_EQ(Field(g_removeTestWindow, "Name"), "Q1") << cls;
    EXPECT_TRUE(WindowOpen(g_removeTestOther)) << cls;
    WClose(short(g_removeTestOther), 1);
    WClose(short(g_removeTestWindow), 1);
  }
  RegisterNativeHook("CUVcRecordRemoveTest", nullptr);
  SetAllFideToClosed();
}

// Another window editing the same stored record is found also at window
// number 100, and the first change there shows 2247 instead of a question.
TEST_F(RecWinTest, TheSameRecordEditedInWindow100) {
  LoadUnits(kNoBrowseUnit);
  Store("E", "Edit");
  const int first = Open("CUDClass", Customer("E", "Edit"));
  ASSERT_TRUE(DoUpdate(first));
  WindDesc* d = WindowDesc(first);
  SetWindowSlot(first, nullptr);
  SetWindowSlot(100, d);
  const int second = Open("CUDClass", Customer("E", "Edit"));
  ASSERT_GT(second, 0);
  EXPECT_TRUE(ActivateTheSame(second, cu, GetRa2(second)));
  UserErrorCollection messages;
  EXPECT_FALSE(DoUpdate(second));
  EXPECT_EQ(Messages(messages), std::vector<int32_t>{2247});
  EXPECT_TRUE(HeadlessQuestions().empty());
  EXPECT_EQ(WindowState(second), 0);
  // The second window took the first one's number: it closes before the
  // first goes back there.
  WClose(short(second), 1);
  SetWindowSlot(100, nullptr);
  SetWindowSlot(first, d);
}

// Each operation runs in the window's company and gives the thread back
// its own, also where it stops early.
TEST_F(RecWinTest, TheThreadsCompanyComesBackOnEveryExit) {
  LoadUnits(kNoBrowseUnit);
  for (const char* code : {"K1", "K2", "K3"}) Store(code, code);
  struct Case {
    const char* what;
    std::function<void(RecWinTest*, int)> run;
  };
  const std::vector<Case> cases = {
      {"New", [](RecWinTest*, int w) { RegNew(w); }},
      {"New refused by a failed store",
       [](RecWinTest* t, int w) {
         SetRs(w, kRsNew);  // K1 exists: the insert is refused
         EXPECT_FALSE(RegNew(w));
       }},
      {"Next at the end", [](RecWinTest*, int w) { RegNext(w), RegNext(w), RegNext(w); }},
      {"Previous", [](RecWinTest*, int w) { RegPrev(w); }},
      {"Duplicate", [](RecWinTest*, int w) { RegDuplicate(w); }},
      {"lock refused",
       [](RecWinTest* t, int w) {
         t->LockAsAnotherUser("K1");
         HeadlessQueueAnswer(kAnswerNo);
         EXPECT_FALSE(DoUpdate(w));
       }},
      {"stale copy",
       [](RecWinTest* t, int w) {
         t->StoreElsewhere("K1", "Other");
         UserErrorCollection quiet;
         EXPECT_FALSE(DoUpdate(w));
       }},
      {"lock and store",
       [](RecWinTest* t, int w) {
         ASSERT_TRUE(DoUpdate(w));
         t->SetField(w, "Name", "Stored");
         EXPECT_TRUE(ViewUpdate(w));
       }},
      {"lock and restore",
       [](RecWinTest*, int w) {
         ASSERT_TRUE(DoUpdate(w));
         RegRestore(w);
       }},
      {"invalidate", [](RecWinTest*, int w) { DoInvalidate(w); }},
      {"remove", [](RecWinTest*, int w) { DoRemove(w); }},
  };
  SetLoopbackServer(1);  // company 2 is served as company 1 over the loopback
  for (const Case& c : cases) {
    const int w = Open("CUDClass", Customer("K1", "K1"));
    ASSERT_GT(w, 0) << c.what;
    WindowDesc(w)->company = 2;  // the window's data: the client company
    SetThreadCompno(1);
    c.run(this, w);
    EXPECT_EQ(GetThreadCompno(), 1) << c.what;
    if (WindowOpen(w)) WClose(short(w), 1);
    InitLockTables();
    if (StoredName("K1").empty())
      Store("K1", "K1");
    else if (StoredName("K1") != "K1")
      StoreElsewhere("K1", "K1");
  }
}

// A locked company: the first change shows 2196 and takes no lock, and a
// new record's save shows 2196 and stores nothing.
TEST_F(RecWinTest, ALockedCompanyRefusesTheLockAndTheInsertWith2196) {
  LoadUnits(kNoBrowseUnit);
  Store("Z1", "Z1");
  const int editing = Open("CUDClass", Customer("Z1", "Z1"));
  const int adding = Open("CUDClass");
  SetRs(adding, kRsNew);
  SetField(adding, "Code", "Z2");
  LockCompany(1, 1);
  ASSERT_EQ(CompanyLockLevel(1), 1);
  {
    UserErrorCollection messages;
    EXPECT_FALSE(DoUpdate(editing));
    EXPECT_EQ(Messages(messages), std::vector<int32_t>{2196});
  }
  EXPECT_FALSE(IsPostLocked(cu, GetRa2(editing)));
  EXPECT_EQ(WindowState(editing), 0);
  {
    UserErrorCollection messages;
    EXPECT_FALSE(ViewInsert(adding));
    EXPECT_EQ(Messages(messages), std::vector<int32_t>{2196});
  }
  UnlockCompany(1);
  EXPECT_EQ(StoredName("Z2"), "");
}

// The mail register and a mailbox list over it: Remove there takes the
// selected mails out of the list's mailbox.
constexpr const char kMailUnit[] =
    "WINDOW MailLClass BEGIN WINDOWBEGIN(\"Mail\", MailLClass, 1, \"\"); USEVIEW(MailVc); EndWindow; END;\n";

class RecWinMailTest : public RecWinTest {
 public:
  void DeclareMore() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "MailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Header", M4Str, 60},
             {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "RowTyp", M4Int},
             {ArrayField, "Mailbox", M4Long}, {ArrayField, "Removed", M4Int}, {EndArray}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "MailReadVc"}, {RecordField, "mailSerNr", M4Long}, {RecordField, "mailBoxNr", M4Long},
             {RecordField, "Flag", M4Int}, {RecordField, "TransDate", M4Date}, {RecordField, "TransTime", M4Time},
             {MainKeyBegin, "mailSerNr"}, {KeySegment, "mailSerNr"}, {KeySegment, "mailBoxNr"},
             {KeySegment, "Flag"}, {KeySegment, "TransDate"}, {KeySegment, "TransTime"}, {EndRecord}});
  }
  // A mail to the mailboxes (7 unless given); its record id.
  int32_t StoreMail(int32_t serial, std::vector<int32_t> boxes = {7}) {
    FileDesc2* mail = NameToVc(ggp, "MailVc");
    record r(mail);
    r.set_long("SerNr", serial);
    r.set_string("Header", hstring().copyc(("mail " + std::to_string(serial)).c_str()));
    for (size_t n = 0; n < boxes.size(); n++) {
      row line(mail);
      line.set_long("Mailbox", boxes[n]);
      r.put_row(int(n), line);
    }
    int32_t id = -1;
    int16_t error = 0;
    EXPECT_TRUE(m4_InsertPost1(mail, r.get_dpr(), &id, &error, -1));
    return id;
  }
  void LockMailAsAnotherUser(int32_t serial) {
    FileDesc2* mail = NameToVc(ggp, "MailVc");
    record r(mail);
    r.set_long("SerNr", serial);
    ASSERT_TRUE(m4_ReadFirstLPMain(mail, r.get_dpr(), 1, kIxExact, nullptr, nullptr));
    LockAsAnotherUser(mail, r.get_dpr());
  }
  // The "Removed" marks of the mail's rows, in row order.
  std::vector<int16_t> RemovedMarks(int32_t serial) {
    FileDesc2* mail = NameToVc(ggp, "MailVc");
    record r(mail);
    r.set_long("SerNr", serial);
    EXPECT_TRUE(m4_ReadFirstLPMain(mail, r.get_dpr(), 1, kIxExact, nullptr, nullptr));
    std::vector<int16_t> marks;
    for (int n = 0; n < r.count_rows(); n++) {
      row line(mail);
      r.get_row(n, line);
      marks.push_back(line.get_integer("Removed"));
    }
    return marks;
  }
  // The mailbox numbers and kinds of the mail's read flags.
  std::vector<std::pair<int32_t, int16_t>> Flags(int32_t serial) {
    FileDesc2* flags = NameToVc(ggp, "MailReadVc");
    record f(flags);
    std::vector<std::pair<int32_t, int16_t>> found;
    int32_t position = -1, recid = -1;
    while (m4_LoopMain(flags, f.get_dpr(), 0, true, &position, &recid))
      if (f.get_long("mailSerNr") == serial) found.emplace_back(f.get_long("mailBoxNr"), f.get_integer("Flag"));
    return found;
  }
};

// Taking mails out of a mailbox marks only that mailbox's rows, adds its
// flag of kind 1 once, and leaves another user's mailbox and the mails
// after a locked one as they were.
TEST_F(RecWinMailTest, TheMailActionMarksTheMailboxRowsAndAddsItsFlag) {
  FileDesc2* mail = NameToVc(ggp, "MailVc");
  const int32_t shared = StoreMail(1, {7, 8, 7}), locked = StoreMail(2), after = StoreMail(3);
  LockMailAsAnotherUser(2);
  const m4_slot_id own = TakeSlot(4713);
  SetSlotMailboxNo(own, 7);
  SetThreadSlotno(own);
  // Another user's mailbox: read, nothing changed.
  EXPECT_EQ(Do_RecListAction(kRecListMailAction, mail, {shared}, "8"), 1);
  EXPECT_EQ(RemovedMarks(1), (std::vector<int16_t>{0, 0, 0}));
  EXPECT_TRUE(Flags(1).empty());
  {
    UserErrorCollection messages;
    EXPECT_EQ(Do_RecListAction(kRecListMailAction, mail, {shared, -1, locked, after}, "7"), 1);
  }
  EXPECT_EQ(RemovedMarks(1), (std::vector<int16_t>{1, 0, 1}));
  EXPECT_EQ(Flags(1), (std::vector<std::pair<int32_t, int16_t>>{{7, kMailFlagRemoved}}));
  EXPECT_EQ(RemovedMarks(3), std::vector<int16_t>{0});
  // Again: the rows are marked already, so no second flag.
  EXPECT_EQ(Do_RecListAction(kRecListMailAction, mail, {shared, after}, "7"), 2);
  EXPECT_EQ(Flags(1).size(), 1u);
  EXPECT_EQ(RemovedMarks(3), std::vector<int16_t>{1});
  // Another action number only reads.
  const int32_t fresh = StoreMail(4);
  EXPECT_EQ(Do_RecListAction(1, mail, {fresh}, "7"), 1);
  EXPECT_EQ(RemovedMarks(4), std::vector<int16_t>{0});
}

// Remove in a mailbox list hands the selected mails to the mail action in
// states 0, 1 and 9 (never 31318, although the list is of kind 1) and
// drops the selection; the action reaches the mail another user holds and
// stops there with the locked-record notice (1520). In state 2, or in another user's mailbox without
// the mail administration module, nothing happens and the selection stays.
TEST_F(RecWinMailTest, RemoveInAMailboxListTakesTheSelectedMails) {
  LoadUnits(kMailUnit);
  const int32_t first = StoreMail(1), second = StoreMail(2);
  LockMailAsAnotherUser(1);
  const m4_slot_id own = TakeSlot(4712);
  SetSlotMailboxNo(own, 7);
  SetSlotMailboxCode(own, "7");
  SetThreadSlotno(own);
  struct Case {
    const char* what;
    const char* mailbox;
    int state;
    bool acts;
  } cases[] = {{"own mailbox", "7", kRsNone, true},
               {"own mailbox, state 1", "7", kRsNew, true},
               {"own mailbox, state 9", "7", 9, true},
               {"own mailbox, state 2", "7", kRsChanged, false},
               {"another user's mailbox", "8", kRsNone, false}};
  const std::vector<int32_t> selected{second, first};
  for (const Case& c : cases) {
    // As the own mailbox list opens: the mailbox code as the subset.
    const int w = OpenNamedViewSubset(-1, "MailLClass", nullptr, 0, 0, c.mailbox, "", false, false, true);
    ASSERT_GT(w, 0) << c.what;
    SetRs(w, c.state);
    RLSetSelectionIDs(w, selected);
    UserErrorCollection messages;
    DoRemove(w);
    // The locked-record notice is shown as its text (number 0 here).
    EXPECT_EQ(Messages(messages), c.acts ? std::vector<int32_t>{0} : std::vector<int32_t>{}) << c.what;
    EXPECT_EQ(RLGetSelectionIDs(w), c.acts ? std::vector<int32_t>{} : selected) << c.what;
    EXPECT_EQ(WindowState(w), c.state) << c.what;
    WClose(short(w), 1);
  }
}

// A register whose records carry an HTML body ("HtmlFlag" is its HTML
// flag), its plain and its HTML record window, and the attachment and link
// registers that keep the bodies.
constexpr const char kMemoUnits[] =
    "WINDOW MemoDClass BEGIN WINDOWBEGIN(\"Memo\", MemoDClass, 3, \"\"); USEVIEW(MemoVc); "
    "EditField(100, 20, 120, \"No\", 2, SerNr, false, \"\"); "
    "EditField(100, 40, 200, \"Subject\", 3, Subject, false, \"\"); EndWindow; END;\n"
    "WINDOW HtmlMemoDClass BEGIN WINDOWBEGIN(\"Memo\", HtmlMemoDClass, 3, \"\"); USEVIEW(MemoVc); "
    "EditField(100, 20, 120, \"No\", 2, SerNr, false, \"\"); "
    "EditField(100, 40, 200, \"Subject\", 3, Subject, false, \"\"); EndWindow; END;\n"
    "WINDOW MemoPlainDClass BEGIN WINDOWBEGIN(\"Memo\", MemoPlainDClass, 3, \"\"); USEVIEW(MemoVc); "
    "EditField(100, 40, 200, \"Subject\", 3, Subject, false, \"\"); EndWindow; END;\n";

class RecWinHtmlTest : public RecWinTest {
 public:
  void DeclareMore() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "MemoVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "HtmlFlag", M4Int},
             {RecordField, "Subject", M4Str, 40}});
    FieldIsHTMLFlag("HtmlFlag");
    Declare({{MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
             {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
             {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "RLinkVc"}, {RecordField, "FromRecidStr", M4RLink, 120},
             {RecordField, "ToRecidStr", M4RLink, 120}, {RecordField, "Comment", M4Str, 60},
             {RecordField, "LinkType", M4Int}, {MainKeyBegin, "FromRecidStr"}, {KeySegment, "FromRecidStr"},
             {KeySegment, "ToRecidStr"}, {KeyBegin, "ToRecKey"}, {KeySegment, "ToRecidStr"},
             {KeySegment, "FromRecidStr"}, {EndRecord}});
  }
  FileDesc2* Memos() { return NameToVc(ggp, "MemoVc"); }
  // A memo image (freed by the fixture) with the HTML flag set.
  void* Memo(int32_t n, const std::string& subject) {
    memos_.emplace_back(std::make_unique<ScopedImage>(Memos()));
    void* image = memos_.back()->get();
    F4SetLong(Memos(), image, "SerNr", n);
    F4SetInt(Memos(), image, "HtmlFlag", 1);
    F4SetStr(Memos(), image, "Subject", hstring().copyc(subject.c_str()));
    return image;
  }
  static handle_dummy_struct* Body(const std::string& text) { return M4HandleFromMem(text.data(), int(text.size())); }
  // The stored memo's subject and body, as "subject|body".
  std::string Stored(int32_t n) {
    ScopedImage image(Memos());
    F4SetLong(Memos(), image.get(), "SerNr", n);
    handle_dummy_struct* html = nullptr;
    if (!m4_ReadFirstLPMainWithHtml(Memos(), image.get(), 0, kIxExact, nullptr, nullptr, &html)) return "-";
    hstring subject;
    F4GetStr(Memos(), image.get(), "Subject", subject);
    std::string out = std::string(subject.data() ? subject.data() : "", size_t(subject.length())) + "|";
    if (html) out += std::string(reinterpret_cast<const char*>(html), size_t(m4blocksize(html)));
    m4free(html);
    return out;
  }
  // Another user stores the memo with a new subject and body.
  void StoreMemoElsewhere(int32_t n, const std::string& subject, const std::string& body) {
    ScopedImage old(Memos()), changed(Memos());
    F4SetLong(Memos(), old.get(), "SerNr", n);
    ASSERT_TRUE(m4_ReadFirstLPMain(Memos(), old.get(), 1, kIxExact, nullptr, nullptr));
    CopyPost(Memos(), old.get(), changed.get());
    F4SetStr(Memos(), changed.get(), "Subject", hstring().copyc(subject.c_str()));
    handle_dummy_struct* html = Body(body);
    int16_t error = 0;
    EXPECT_TRUE(m4_UpdatePostWithHtml(Memos(), changed.get(), old.get(), &error, -1, html));
    m4free(html);
  }
  static std::string Html(const char* body) { return body ? body : "<none>"; }
  void TearDown() override {
    memos_.clear();
    RecWinTest::TearDown();
  }

 private:
  std::vector<std::unique_ptr<ScopedImage>> memos_;
};

// A record and its HTML body stored by somebody else since the window read
// them: after message 1404 the window holds the stored body (and its
// reference copy), a plain window is reopened under its HTML class, and
// the next change and save keep the stored body as it is (neither blank
// nor with the closing zero byte the window keeps after it).
TEST_F(RecWinHtmlTest, AStaleCopyReadsItsHtmlBodyAgain) {
  LoadUnits(kMemoUnits);
  M4BlockSetInt(GetThreadCompno(), "GlobalCRMBlock", "HtmlLetters", 1);
  // A plain class without an HTML class of its own stays as it is.
  struct Case {
    const char* cls;
    int32_t n;
    const char* shownAs;
  } cases[] = {{"MemoDClass", 1, "HtmlMemoDClass"}, {"HtmlMemoDClass", 2, "HtmlMemoDClass"},
               {"MemoPlainDClass", 3, "MemoPlainDClass"}};
  for (const Case& c : cases) {
    handle_dummy_struct* body = Body("<p>old</p>");
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPostWithHtml(Memos(), Memo(c.n, "Old"), &id, &error, -1, body)) << c.cls;
    m4free(body);
    const int w = Open(c.cls, Memo(c.n, "Old"));
    ASSERT_GT(w, 0) << c.cls;
    StoreMemoElsewhere(c.n, "New", "<p>new</p>");
    {
      UserErrorCollection messages;
      EXPECT_FALSE(DoUpdate(w)) << c.cls;
      EXPECT_EQ(Messages(messages), std::vector<int32_t>{1404}) << c.cls;
    }
    int shown = 0;
    for (int x = 1; x <= 100; x++)
      if (WindowOpen(x) && WindowIsNamedClass(short(x), c.shownAs)) shown = x;
    ASSERT_GT(shown, 0) << c.cls;
    EXPECT_EQ(WindowOpen(w), shown == w) << c.cls;
    EXPECT_EQ(Field(shown, "Subject"), "New") << c.cls;
    EXPECT_EQ(WindowState(shown), 0) << c.cls;
    EXPECT_EQ(Html(WindowDesc(shown)->html), "<p>new</p>") << c.cls;
    EXPECT_EQ(Html(WindowDesc(shown)->html2), "<p>new</p>") << c.cls;

    ASSERT_TRUE(DoUpdate(shown)) << c.cls;
    SetField(shown, "Subject", "Typed");
    EXPECT_TRUE(ViewUpdate(shown)) << c.cls;
    EXPECT_EQ(Stored(c.n), "Typed|<p>new</p>") << c.cls;
    WClose(short(shown), 1);
  }
}

// A list opened by Paste Special is not loaded on its opening: Paste
// Special loads it itself, on the field's search text, and the rows are
// read once. Opened otherwise, the list loads its rows when it opens.
// The list's row colour routine logs each row read.
TEST_F(RecWinTest, AListPasteSpecialOpensIsLoadedOnce) {
  LoadUnits(
      "WINDOW PsCUDClass BEGIN WINDOWBEGIN(\"Paste\", PsCUDClass, 3, \"\"); USEVIEW(CUVc); "
      "EditField(100, 20, 120, \"Code\", 2, Code, false, \"PsCULClass\"); EndWindow; END;\n"
      "WINDOW PsCULClass BEGIN WINDOWBEGIN(\"Customers\", PsCULClass, 1, \"\"); SETWRECT(20, 40, 620, 700); "
      "USEVIEW(CUVc); RECORDLIST(5, 10, 500, 416); RLCOLKEY(10, 0, \"Code\", Code, false, Code); "
      "EndWindow; END;\n"
      "GLOBAL FUNCTION INTEGER PsCULClassRowColor(RECORD CUVc r) BEGIN\n"
      "  LogText(0, \"row read \" & r.Code);\n"
      "  PsCULClassRowColor = 0;\n"
      "END;\n");
  Store("P1", "P1");
  {
    LogCapture log;
    const int plain = Open("PsCULClass");
    ASSERT_GT(plain, 0);
    RegOpen(plain, nullptr);
    EXPECT_EQ(log.count("row read P1"), 1) << log.text();
    WClose(short(plain), 1);
  }
  const int w = Open("PsCUDClass", Customer("", ""));
  ASSERT_GT(w, 0);
  ASSERT_TRUE(EFGoto(short(w), 1, 1));
  LogCapture log;
  DoPasteSpec(w);
  const int child = WindowDesc(w)->pswn;
  ASSERT_GT(child, 0);
  EXPECT_TRUE(WindowIsNamedClass(short(child), "PsCULClass"));
  EXPECT_EQ(log.count("row read P1"), 1) << log.text();
  EXPECT_FALSE(PasteSpecialRunning());
}

}  // namespace
