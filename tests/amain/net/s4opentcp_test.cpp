// The line command protocol evaluated in this process on a real database:
// sessions per connection, what every way out of a command gives back,
// logins through the users layer, and the reply forms byte by byte.
// Connections are socket numbers outside the socket table, so nothing
// here needs the network.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "amain/compiler/compfixture.h"
#include "amain/records/dbfixture.h"
#include "base/m4thread.h"
#include "base/m4threadmaps.h"
#include "records/m4companies.h"
#include "engine/d4state.h"
#include "files/f4file.h"
#include "net/s4opentcp.h"
#include "users/u4logoff.h"
#include "records/m4blocks.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "users/m4session.h"
#include "users/u4clientlogin.h"
#include "users/u4loginlimit.h"
#include "users/u4pwhash.h"

using namespace dbfixture;

namespace {

constexpr socket_ref kConnA = 5001;
constexpr socket_ref kConnB = 5002;

// A reply cut into lines (at CR) of fields (each ended by TAB).
using OtcpLines = std::vector<std::vector<std::string>>;

OtcpLines OtcpSplit(const std::string& reply) {
  OtcpLines lines;
  std::vector<std::string> line;
  std::string field;
  for (char c : reply) {
    if (c == '\t') {
      line.push_back(field);
      field.clear();
    } else if (c == '\r') {
      EXPECT_TRUE(field.empty()) << "a field not ended by a TAB: " << field;
      lines.push_back(line);
      line.clear();
    } else {
      EXPECT_NE(c, '\n') << "no LF in a reply";
      field += c;
    }
  }
  EXPECT_TRUE(line.empty() && field.empty()) << "a reply ends with its line end";
  return lines;
}

class OpenTcp : public OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
             {RecordField, "NewPassWord", M4Long}, {RecordField, "PassWordHash", M4Str, 100},
             {RecordField, "PassWordSalt", M4Str, 60}, {RecordField, "PassWordAlgorithm", M4Int},
             {RecordField, "PassWordCost", M4Long}, {RecordField, "AccessGroup", M4Str, 60},
             {RecordField, "StartLevel", M4Int}, {RecordField, "Closed", M4Int},
             {RecordField, "LoginEmailAddr", M4Str, 60}, {RecordField, "CustCode", M4Str, 20},
             {RecordField, "limitedAccess", M4Int}, {RecordField, "LangCode", M4Str, 5},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "AccessVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "AccessGroup", M4Str, 60},
             {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int},
             {ArrayField, "AccType", M4Int}, {ArrayField, "AccName", M4Str, 40}, {ArrayField, "AccLevel", M4Int},
             {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "UserLoginVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "User", M4Str, 20},
             {RecordField, "Successful", M4Int}, {RecordField, "Event", M4Int}, {RecordField, "Company", M4Int},
             {RecordField, "MachineIP", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
             {RecordField, "Rows", M4Matrix}, {RecordField, "Notes", M4TextField},
             {ArrayBegin, "CURows", M4NoType, 1}, {ArrayField, "stp", M4Int}, {ArrayField, "Item", M4Str, 20},
             {ArrayField, "Qty", M4Long}, {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "OtVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 255},
             {RecordField, "APIKey", M4Str, 40}, {RecordField, "Passw", M4Str, 64}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    CreateDatabase();
    // The user count is cached per run: this database starts without users.
    NoteUserCountChange(NameToVc(ggp, "UserVc"));
    InitSlotTable();
    ResetLoginLimits();
    ForgetLoginCredentials();
    ResetOpenTcp();
    SetThreadSlotno(-1);
    SetThreadACLevel(0);
  }
  void TearDown() override {
    ResetOpenTcp();
    SetThreadSlotno(-1);
    SetThreadACLevel(0);
    OwnRegistersDbTest::TearDown();
  }
  static std::string Request(const std::string& command, const std::vector<std::string>& more = {}) {
    std::string text = command + "\t\t\t\rref-1\t\r";
    for (const std::string& line : more) text += line + "\r";
    return text;
  }
  static OtcpLines Eval(socket_ref conn, const std::string& command, const std::vector<std::string>& more = {}) {
    std::string reply;
    DoEval(conn, Request(command, more), &reply);
    return OtcpSplit(reply);
  }
  static int Status(const OtcpLines& lines) {
    EXPECT_GE(lines.size(), 2u);
    return lines.size() >= 2 && !lines[1].empty() ? std::stoi(lines[1][0]) : -99;
  }
  static bool LogIn(socket_ref conn, const std::string& user, const std::string& password, int company = 1) {
    const OtcpLines lines = Eval(conn, "LOGIN", {user, password, std::to_string(company)});
    return lines.size() >= 5 && lines[3].size() == 1 && lines[3][0] == "1";
  }
  void AddUser(const std::string& code, const std::string& password) {
    FileDesc2* reg = NameToVc(ggp, "UserVc");
    record u(reg);
    SetFieldText(u, "Code", code);
    u.set_long("NewPassWord", CalcPasswordOld(password, code, 0));
    ASSERT_TRUE(m4_RecordStore(reg, u.get_dpr(), true));
  }
  int History(const std::string& user, int outcome) {
    FileDesc2* reg = NameToVc(ggp, "UserLoginVc");
    record r(reg);
    int n = 0;
    int32_t position = -1;
    while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position))
      if (FieldText(r, "User") == user && r.get_integer("Successful") == outcome) n++;
    return n;
  }
};

TEST_F(OpenTcp, BeforeALoginEveryCommandGetsStatusNineAndNothingSticks) {
  SetThreadCompno(1);
  for (const char* command : {"STORE", "NEXTCURSOR", "LOCKSERVER", ""}) {
    const OtcpLines lines = Eval(kConnA, command);
    ASSERT_EQ(lines.size(), 3u) << command;
    EXPECT_EQ(lines[0], std::vector<std::string>{"ref-1"});
    EXPECT_EQ(Status(lines), 9) << command;
    // Lines 2 and 3 carry the same text (string 9).
    EXPECT_EQ(lines[1].size(), 2u);
    EXPECT_EQ(lines[2].size(), 1u);
    EXPECT_EQ(lines[1][1], lines[2][0]);
    // The stop gave back the action level: the next command is not "busy".
    EXPECT_EQ(GetThreadACLevel(), 0) << command;
  }
  // LOGIN after a 9 works.
  EXPECT_TRUE(LogIn(kConnA, "anyone", ""));
  EXPECT_GE(OpenTcpSessionSlot(kConnA), 0);
}

TEST_F(OpenTcp, ALoginBelongsToItsConnectionOnly) {
  ASSERT_TRUE(LogIn(kConnA, "anyone", "", 1));
  const m4_slot_id slot = OpenTcpSessionSlot(kConnA);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(SlotMachineName(slot), "OPENTCPIP");
  // Another connection does not ride on it, not even for LOGOUT.
  EXPECT_EQ(Status(Eval(kConnB, "MAXCURSOR", {"c"})), 9);
  (void)Eval(kConnB, "LOGOUT");
  EXPECT_EQ(OpenTcpSessionSlot(kConnA), slot);
  EXPECT_EQ(SlotUsage(slot), kSlotNormal);
  // The connection's company is its own; the thread's comes back.
  SetThreadCompno(2);
  EXPECT_EQ(Status(Eval(kConnA, "MAXCURSOR", {"none"})), 3);
  EXPECT_EQ(GetThreadCompno(), 2);
  EXPECT_EQ(SlotCompany(slot), 1);
  SetThreadCompno(1);
  // Closing the connection logs its session out.
  OpenTcpConnectionClosed(kConnA);
  EXPECT_EQ(SlotUsage(slot), kSlotFree);
  EXPECT_EQ(Status(Eval(kConnA, "MAXCURSOR", {"c"})), 9);
}

TEST_F(OpenTcp, AnIdleTimeOutRefusesASecondLoginAndEndsIdleSessions) {
  ASSERT_TRUE(LogIn(kConnA, "anyone", ""));
  const m4_slot_id first = OpenTcpSessionSlot(kConnA);
  // Without a time-out a second LOGIN logs in again.
  ASSERT_TRUE(LogIn(kConnA, "anyone", ""));
  EXPECT_EQ(SlotUsage(first), kSlotFree);
  const int32_t saved = ggp->sw.openTcpIdleSeconds;
  ggp->sw.openTcpIdleSeconds = 30;
  const OtcpLines again = Eval(kConnA, "LOGIN", {"anyone", "", "1"});
  EXPECT_EQ(Status(again), 8);
  EXPECT_EQ(again[1][1], "");
  ggp->sw.openTcpIdleSeconds = saved;
  const m4_slot_id slot = OpenTcpSessionSlot(kConnA);
  EXPECT_EQ(Status(Eval(kConnA, "LOCKSERVER", {""})), 0);
  usleep(20000);
  // The users' idle log-off ends the command session through its
  // connection, so the server lock goes with it.
  IdleLogoffUsersWithLimits(60 * 60 * 1000, 60 * 60 * 1000, 10);
  EXPECT_EQ(SlotUsage(slot), kSlotFree);
  EXPECT_EQ(OpenTcpSessionSlot(kConnA), -1);
  EXPECT_EQ(OpenTcpServerLock().count, 0);
}

TEST_F(OpenTcp, TheServerLockIsReleasedWhenItsConnectionCloses) {
  ASSERT_TRUE(LogIn(kConnA, "a", ""));
  ASSERT_TRUE(LogIn(kConnB, "b", ""));
  EXPECT_EQ(Status(Eval(kConnA, "LOCKSERVER", {""})), 0);
  EXPECT_EQ(Status(Eval(kConnA, "LOCKSERVER", {""})), 0);
  EXPECT_EQ(OpenTcpServerLock().count, 2);
  const OtcpLines refused = Eval(kConnB, "LOCKSERVER", {""});
  EXPECT_EQ(Status(refused), 6);
  EXPECT_EQ(refused[1][1], "");
  EXPECT_EQ(refused[2][0], "");
  OpenTcpConnectionClosed(kConnA);
  EXPECT_EQ(OpenTcpServerLock().count, 0);
  EXPECT_EQ(Status(Eval(kConnB, "LOCKSERVER", {""})), 0);
  EXPECT_EQ(Status(Eval(kConnB, "RELEASESERVER")), 0);
  EXPECT_EQ(OpenTcpServerLock().count, 0);
}

TEST_F(OpenTcp, EveryWayOutGivesBackTheThreadsState) {
  ASSERT_TRUE(LogIn(kConnA, "anyone", "", 1));
  const uint8_t map[4] = {1, 2, 3, 4};
  SetThreadExportMap(map);
  SetThreadImportMap(nullptr);
  SetThreadCompno(2);
  // A map name that names no map leaves none while the command runs: the
  // thread's own comes back.
  std::string reply;
  DoEval(kConnA, "MAXCURSOR\tNOSUCHMAP\tNOSUCHMAP\t\rref\t\rc\t\r", &reply);
  EXPECT_EQ(ThreadExportMap(), map);
  EXPECT_EQ(ThreadImportMap(), nullptr);
  EXPECT_EQ(GetThreadCompno(), 2);
  EXPECT_EQ(GetThreadSlotno(), -1);
  SetThreadCompno(1);
  // A thread already serving a command answers 7 and stays as it was.
  SetThreadACLevel(2);
  EXPECT_EQ(Status(Eval(kConnA, "MAXCURSOR", {"c"})), 7);
  EXPECT_EQ(GetThreadACLevel(), 2);
  SetThreadACLevel(0);
  SetThreadExportMap(nullptr);
}

TEST_F(OpenTcp, LoginsGoThroughTheGuessingLimitAndTheHistory) {
  AddUser("U1", "right-pass");
  EXPECT_FALSE(LogIn(kConnA, "U1", "wrong"));
  const OtcpLines failed = Eval(kConnA, "LOGIN", {"U1", "wrong", ""});
  EXPECT_EQ(Status(failed), 5);
  EXPECT_EQ(failed[2], std::vector<std::string>{"Login failed"});
  EXPECT_EQ(failed[4], std::vector<std::string>{"U1"});
  EXPECT_EQ(OpenTcpSessionSlot(kConnA), -1);
  EXPECT_GE(History("U1", 0), 2);
  EXPECT_TRUE(LogIn(kConnA, "U1", "right-pass"));
  EXPECT_EQ(History("U1", 2), 1);
  // An empty password never stands in for the one just typed.
  EXPECT_FALSE(LogIn(kConnB, "U1", ""));
  for (int i = 0; i < kLoginFailLimit; i++) (void)LogIn(kConnB, "U1", "guess" + std::to_string(i));
  // Barred now, even with the right password.
  EXPECT_FALSE(LogIn(kConnB, "U1", "right-pass"));
  // The console's administrator code is not for a connection from outside.
  EXPECT_FALSE(LogIn(kConnB, "K2W8P4R6T", ""));
}

TEST_F(OpenTcp, StoreReadsBackAndKeepsSecretsOnTheServer) {
  ASSERT_TRUE(LogIn(kConnA, "anyone", ""));
  const std::string longName(300, 'n');
  OtcpLines stored = Eval(kConnA, "STORE", {"OtVc\t\t0", "5\t" + longName + "\tsecret-key\tpop-secret"});
  EXPECT_EQ(Status(stored), 0);
  ASSERT_EQ(stored[1].size(), 6u);  // status, text, result, field, row, column
  ASSERT_GE(stored.size(), 6u);
  EXPECT_EQ(stored[4][0], "5");
  EXPECT_EQ(stored[4][1], std::string(255, 'n'));  // cut to 255
  EXPECT_EQ(stored[4][2], "");                     // the key never leaves
  EXPECT_EQ(stored[4][3], "");                     // nor a POP3 login's password

  // Stored with the key, whatever the reply showed.
  record r(NameToVc(ggp, "OtVc"));
  r.set_long("SerNr", 5);
  ASSERT_TRUE(m4_ReadFirstLPMain(NameToVc(ggp, "OtVc"), r.get_dpr(), 0, kIxExact, nullptr, nullptr));
  EXPECT_EQ(FieldText(r, "APIKey"), "secret-key");
  EXPECT_EQ(FieldText(r, "Passw"), "pop-secret");

  // Overwrite flag 0 on an existing record: 5 and the stored record.
  stored = Eval(kConnA, "STORE", {"OtVc\t\t0", "5\tother\t"});
  EXPECT_EQ(Status(stored), 5);
  EXPECT_EQ(stored[4][1], std::string(255, 'n'));
  stored = Eval(kConnA, "STORE", {"OtView\t\t1", "5\tother\t"});
  EXPECT_EQ(Status(stored), 0);
  EXPECT_EQ(Status(Eval(kConnA, "STORE", {"NoSuchVc\t\t1", "5"})), 3);
}

// Record ids are shared by the companies of a database, their indexes are
// not: a session that names another company's record by its id gets "no
// record", the record stays whole, and nothing is marked damaged.
TEST_F(OpenTcp, RemoveOfAnotherCompanysRecordIsNoRecord) {
  ASSERT_TRUE(LogIn(kConnA, "anyone", "", 1));
  ASSERT_TRUE(LogIn(kConnB, "anyone", "", 9));
  const OtcpLines stored = Eval(kConnA, "STORE", {"OtVc\t\t0", "5\tfive\t"});
  ASSERT_EQ(Status(stored), 0);
  ASSERT_GE(stored.size(), 4u);
  const std::string id = stored[3][0];
  // The other company has a record of its own there: its index exists.
  ASSERT_EQ(Status(Eval(kConnB, "STORE", {"OtVc\t\t0", "6\tsix\t"})), 0);
  EXPECT_EQ(Status(Eval(kConnB, "REMOVE", {"OtVc\t\t", id + "\t"})), 5);
  EXPECT_FALSE(D4E().damaged);
  EXPECT_EQ(D4E().damageCount, 0);
  EXPECT_EQ(GetThreadCompno(), 1);
  record r(NameToVc(ggp, "OtVc"));
  r.set_long("SerNr", 5);
  EXPECT_TRUE(m4_ReadFirstLPMain(NameToVc(ggp, "OtVc"), r.get_dpr(), 0, kIxExact, nullptr, nullptr));
  // Its own company removes it.
  EXPECT_EQ(Status(Eval(kConnA, "REMOVE", {"OtVc\t\t", id + "\t"})), 0);
  EXPECT_FALSE(m4_ReadFirstLPMain(NameToVc(ggp, "OtVc"), r.get_dpr(), 0, kIxExact, nullptr, nullptr));
  EXPECT_FALSE(D4E().damaged);
}

// A stored record comes with its matrix rows and text lines; a customer
// without a code gets the one after the last handed out.
TEST_F(OpenTcp, StoreReadsRowsAndTextAndNumbersCustomersWithoutACode) {
  ASSERT_TRUE(LogIn(kConnA, "anyone", ""));
  hstring last;
  M4BlockSetText(1, "SRBlock", "LastCustCode", last.copyc("C0099"));
  const std::vector<std::string> sent = {"\tAcme\t", "1\tA1\t2\t", "1\tB2\t3\t", "", "one<CR>two<TB>x\t", "<07>more\t", ""};
  std::vector<std::string> request = {"CUVc\t\t0"};
  request.insert(request.end(), sent.begin(), sent.end());
  const OtcpLines stored = Eval(kConnA, "STORE", request);
  ASSERT_EQ(Status(stored), 0) << stored[2][0];
  // Header, two rows, the end of the rows, the text, its end, the reply's
  // closing empty line.
  const OtcpLines shown(stored.begin() + 4, stored.end());
  const OtcpLines expected = {{"C0100", "Acme"}, {"1", "A1", "2"}, {"1", "B2", "3"}, {}, {"one<CR>two<TB>x<07>more"}, {}, {}};
  EXPECT_EQ(shown, expected);

  FileDesc2* cu = NameToVc(ggp, "CUVc");
  record r(cu);
  SetFieldText(r, "Code", "C0100");
  ASSERT_TRUE(m4_ReadFirstLPMain(cu, r.get_dpr(), 0, kIxExact, nullptr, nullptr));
  ASSERT_EQ(r.count_rows(), 2);
  row second(cu);
  r.get_row(1, second);
  hstring item;
  second.get_string("Item", item);
  EXPECT_EQ(std::string(item.data(), size_t(item.length())), "B2");
  EXPECT_EQ(second.get_long("Qty"), 3);
  hstring notes;
  r.get_textfield("Notes", notes);
  EXPECT_EQ(std::string(notes.data(), size_t(notes.length())), "one\rtwo\tx\amore");

  // The next one, and a customer with its own code keeps it.
  EXPECT_EQ(Eval(kConnA, "STORE", {"CUVc\t\t0", "\tBeta\t"})[4][0], "C0101");
  EXPECT_EQ(Eval(kConnA, "STORE", {"CUVc\t\t0", "OWN\tGamma\t"})[4][0], "OWN");
  hstring kept;
  ASSERT_TRUE(M4BlockGetText(1, "SRBlock", "LastCustCode", kept));
  EXPECT_EQ(std::string(kept.data(), size_t(kept.length())), "C0101");
}

// A register with an output routine: the routine, given the record with
// its secrets blank, writes what the reply holds of the record.
TEST_F(OpenTcp, ARegistersOutputRoutineWritesTheRecord) {
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  TempFolder dir;
  ASSERT_TRUE(LoadTestUnit(exec, dir.file("out.qsl"), dir.file("out.qob"),
                           "GLOBAL PROCEDURE OtVcOPENTCPIPOUTPUT(RECORD OtVc r) BEGIN\n"
                           "  LogText(0, \"output of \" & r.Name & \"|\" & r.APIKey & \"|\");\n"
                           "END;\n"));
  LogCapture log;
  ASSERT_TRUE(LogIn(kConnA, "anyone", ""));
  const OtcpLines stored = Eval(kConnA, "STORE", {"OtVc\t\t0", "7\tseven\tkey"});
  UnmapQob(dir.file("out.qob").c_str());
  DoUnmapFilesOnIdle();
  EXPECT_EQ(Status(stored), 0);
  EXPECT_EQ(log.count("output of seven||"), 1) << log.text();
  // The status block and the record id; no record form, then the reply's
  // closing empty line.
  ASSERT_EQ(stored.size(), 5u);
  EXPECT_EQ(stored[4], std::vector<std::string>{});
}

TEST_F(OpenTcp, CommandsAnswerToTheUsersAccess) {
  ASSERT_TRUE(LogIn(kConnA, "anyone", ""));
  ASSERT_EQ(Status(Eval(kConnA, "STORE", {"OtVc\t\t0", "1\tr1"})), 0);
  const m4_slot_id slot = OpenTcpSessionSlot(kConnA);
  auto access = std::make_shared<SlotAccessRec>();
  access->rows.push_back({2, "OtVc", 5});
  SetSlotAccess(slot, access);
  EXPECT_EQ(Status(Eval(kConnA, "STORE", {"OtVc\t\t1", "1\tr2"})), kOtcpAccessRefused);
  EXPECT_EQ(Status(Eval(kConnA, "REMOVE", {"OtVc\t", "1"})), kOtcpAccessRefused);
  EXPECT_EQ(Status(Eval(kConnA, "OPENCURSOR", {"c1", "OtVc\t", "SerNr\t1", "1", "1"})), kOtcpAccessRefused);
  // The backup asks for the action "AdminClient", which the groups do not
  // list.
  EXPECT_EQ(Status(Eval(kConnA, "DOBACKUP")), kOtcpAccessRefused);
  // Limited access: records that are not the user's own are not shown.
  SetSlotAccess(slot, nullptr);
  AppSlotArrForSlotId(slot)->custCode = "C1";
  AppSlotArrForSlotId(slot)->limitedAccess = 1;
  const OtcpLines opened = Eval(kConnA, "OPENCURSOR", {"c1", "OtVc\t", "SerNr\t1", "1", "1"});
  EXPECT_EQ(Status(opened), 0);
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[3], std::vector<std::string>{"-1"});
  EXPECT_EQ(Status(Eval(kConnA, "CLOSECURSOR", {"c1"})), 0);
}

TEST_F(OpenTcp, CursorsWalkAKeyAndReportItsEnd) {
  ASSERT_TRUE(LogIn(kConnA, "anyone", ""));
  for (int n = 1; n <= 3; n++)
    ASSERT_EQ(Status(Eval(kConnA, "STORE", {"OtVc\t\t0", std::to_string(n) + "\tr" + std::to_string(n)})), 0);
  OtcpLines opened = Eval(kConnA, "OPENCURSOR", {"c1", "OtVc\t", "SerNr\t1", "1", "2"});
  EXPECT_EQ(Status(opened), 0);
  ASSERT_GE(opened.size(), 6u);
  EXPECT_EQ(opened[3], std::vector<std::string>{"2"});
  EXPECT_EQ(opened[4][1], "r2");
  // Three asked at the end: the status block once, then three positions.
  OtcpLines next = Eval(kConnA, "NEXTCURSOR", {"c1", "1\t3"});
  EXPECT_EQ(Status(next), 5);
  ASSERT_EQ(next.size(), 3u + 1 + 2 + 1 + 1);
  EXPECT_EQ(next[3], std::vector<std::string>{"3"});
  EXPECT_EQ(next[4][1], "r3");
  EXPECT_EQ(next[6], std::vector<std::string>{"-1"});
  EXPECT_EQ(next[7], std::vector<std::string>{"-1"});
  const OtcpLines max = Eval(kConnA, "MAXCURSOR", {"c1"});
  ASSERT_EQ(max.size(), 4u);
  EXPECT_EQ(max[3][0], "3");
  // Unknown cursors: 3 with no count line; closing one: 5.
  EXPECT_EQ(Eval(kConnA, "MAXCURSOR", {"nope"}).size(), 3u);
  EXPECT_EQ(Status(Eval(kConnA, "CLOSECURSOR", {"nope"})), 5);
  EXPECT_EQ(Status(Eval(kConnA, "CLOSECURSOR", {"c1"})), 0);
  EXPECT_EQ(Status(Eval(kConnA, "OPENCURSOR", {"c2", "OtVc\t", "\t1", "1", "1"})), 3);
}

TEST_F(OpenTcp, TheFrameCountsItsOwnLengthAndAnEmptyCommandIsEmpty) {
  ASSERT_TRUE(LogIn(kConnA, "anyone", ""));
  const std::string before = OpenTcpReplyFrame(kConnB, "");
  EXPECT_EQ(Status(OtcpSplit(before.substr(4))), 9);
  const std::string empty = OpenTcpReplyFrame(kConnA, "");
  EXPECT_EQ(empty, std::string("\x04\x00\x00\x00", 4));
  const std::string frame = OpenTcpReplyFrame(kConnA, Request("LOCKSERVER", {""}));
  ASSERT_GT(frame.size(), 4u);
  const uint32_t length = uint8_t(frame[0]) | uint8_t(frame[1]) << 8 | uint8_t(frame[2]) << 16 |
                          uint32_t(uint8_t(frame[3])) << 24;
  EXPECT_EQ(length, frame.size());
}

}  // namespace
