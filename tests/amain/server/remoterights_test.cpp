// Script routines a logged-in client has a real "tarno --server" run on
// 127.0.0.1: what they read and write is bounded by the calling user's
// access rights. The server's folder holds two routines, one that stores a
// record of "RtVc" and one that reads a record's name back; a reader
// (level 2 on "RtVc") and a user without access (level 5) call them from
// raw sessions next to an administrator.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "amain/server/serverfixture.h"
#include "defs/d8build.h"
#include "rcvcdef.h"
#include "testenv.h"
#include "vm/m4atom.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace remoterights_test {

using namespace servertest;

const std::string kDataDef = std::string(kRtVcDataDef) + kUsersAndGroupsDataDef;

constexpr const char kRoutines[] =
    "GLOBAL UPDATING FUNCTION LONGINT RrStore(LONGINT nr, STRING name)\n"
    "BEGIN\n"
    "  RECORD RtVc r;\n"
    "  RECORDNEW(r);\n"
    "  r.SerNr = nr;\n"
    "  r.Name = name;\n"
    "  RrStore = 0;\n"
    "  IF RECORDINSERT(r, false) BEGIN\n"
    "    RrStore = 1;\n"
    "  END;\n"
    "END;\n"
    "GLOBAL FUNCTION STRING 60 RrRead(LONGINT nr)\n"
    "BEGIN\n"
    "  RECORD RtVc r;\n"
    "  r.SerNr = nr;\n"
    "  RrRead = \"\";\n"
    "  IF READFIRSTMAIN(r, 1, true) BEGIN\n"
    "    RrRead = r.Name;\n"
    "  END;\n"
    "END;\n";

constexpr char kPassword[] = "Rights-Pass-4";

// A call body after its queue flag: code level 0, call kind 2, the
// routine's header, its descriptors and the values.
struct Call {
  std::string name;
  int16_t result = STYP_LONGINT;
  std::string descriptors;  // type and VAR byte per argument
  std::function<void(m4area*)> values;
};

void WriteCall(m4area* b, const Call& c) {
  ROSendBool(b, 0);
  ROSendInt(b, 0);
  ROSendInt(b, 2);
  for (int16_t v : {int16_t(c.descriptors.size() / 2), int16_t(21), c.result, int16_t(0), int16_t(0)})
    ROSendInt(b, v);
  hstring name;
  ROSendStrm(b, name.copyc(c.name.c_str()));
  ROSendInt(b, 2);
  ROSendInt(b, int16_t(c.descriptors.size()));
  ROSendBlock(b, c.descriptors.data(), int32_t(c.descriptors.size()));
  if (c.values) c.values(b);
}

Call StoreCall(int32_t nr, const char* text) {
  Call c{"RrStore", STYP_LONGINT, std::string{char(STYP_LONGINT), 0, char(STYP_STR), 0}, nullptr};
  c.values = [nr, text](m4area* b) {
    ROSendInt(b, STYP_LONGINT);
    ROSendLong(b, nr);
    ROSendInt(b, STYP_STR);
    hstring s;
    ROSendStrm(b, s.copyc(text));
  };
  return c;
}

Call ReadCall(int32_t nr) {
  Call c{"RrRead", STYP_STR, std::string{char(STYP_LONGINT), 0}, nullptr};
  c.values = [nr](m4area* b) {
    ROSendInt(b, STYP_LONGINT);
    ROSendLong(b, nr);
  };
  return c;
}

class RemoteCallRights : public ServerProcessTest {
 protected:
  RemoteCallRights() : ServerProcessTest(kDataDef.c_str()) {}
  void DeclareMore() override { DeclareUsersAndGroups(); }
  void SetUp() override {
    ServerProcessTest::SetUp();
    ASSERT_EQ(mkdir(server_.file("qsl").c_str(), 0755), 0);
    std::ofstream(server_.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef << "SOURCEFILE(\"qsl\", 0);\n";
    std::ofstream(server_.file("qsl/rights.qsl"), std::ios::binary) << kRoutines;
    server = StartServer({"--verbosity=verbose", "--allow-legacy-login"});
    ASSERT_TRUE(server);
    ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
    ASSERT_NO_FATAL_FAILURE(Group("ADMIN", {{9, "AdminClient", 1}}));
    ASSERT_NO_FATAL_FAILURE(Group("READS", {{2, "RtVc", 2}}));
    ASSERT_NO_FATAL_FAILURE(Group("NONE", {{2, "RtVc", 5}}));
    ASSERT_NO_FATAL_FAILURE(User("ADM", "ADMIN", kPassword));
    ASSERT_NO_FATAL_FAILURE(User("RDR", "READS", kPassword));
    ASSERT_NO_FATAL_FAILURE(User("NOB", "NONE", kPassword));
    record secret("RtVc");
    secret.set_long("SerNr", 1);
    hstring text;
    secret.set_string("Name", text.copyc("Secret plan"));
    ASSERT_NO_FATAL_FAILURE(Insert(secret));
    ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kPassword, "127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(SignIn(reader, "RDR", kPassword, "127.0.0.3"));
    ASSERT_NO_FATAL_FAILURE(SignIn(nobody, "NOB", kPassword, "127.0.0.4"));
  }
  static Answer Send(Raw& raw, int16_t type, const Call& call) {
    raw.Send(type, [&](m4area* b) { WriteCall(b, call); });
    return raw.Read(20000);
  }
  // The result of RrStore: 1 when the record went in; -1 without one.
  static int32_t Stored(Raw& raw, int32_t nr, const char* text, int16_t type = mpRemoteCall) {
    Answer a = Send(raw, type, StoreCall(nr, text));
    if (a.status != 0 || a.body.size() != 6) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(a.body.data());
    return int32_t(p[2]) << 24 | int32_t(p[3]) << 16 | int32_t(p[4]) << 8 | int32_t(p[5]);
  }
  // The name RrRead answers; "?" without an answer.
  static std::string NameRead(Raw& raw, int32_t nr, int16_t type = mpRemoteCallNonDest) {
    Answer a = Send(raw, type, ReadCall(nr));
    if (a.status != 0 || a.body.size() < 6) return "?";
    std::string name = a.body.substr(6);
    if (!name.empty() && name.back() == '\0') name.pop_back();  // the string's terminator
    return name;
  }
  // The server logs a refusal before it answers the call.
  bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }
  std::unique_ptr<TarnoProcess> server;
  Raw admin, reader, nobody;
};

// A routine run on a session's word writes only what its user may write
// and reads nothing of a register closed to him, on the main thread and
// on a script thread alike; the administrator's calls store and read.
TEST_F(RemoteCallRights, TheCallersAccessBoundsWhatTheRoutineReadsAndWrites) {
  EXPECT_EQ(Stored(reader, 2, "by the reader"), 0);
  EXPECT_TRUE(Logged("may not add records to register RtVc (access level 2)")) << Log();
  EXPECT_EQ(Stored(nobody, 3, "by nobody"), 0);
  EXPECT_EQ(Stored(admin, 4, "by the administrator"), 1);
  EXPECT_EQ(NameRead(admin, 2), "");
  EXPECT_EQ(NameRead(admin, 3), "");
  EXPECT_EQ(NameRead(admin, 4), "by the administrator");

  struct Case {
    const char* who;
    Raw* raw;
    std::string name;
  } cases[] = {{"administrator", &admin, "Secret plan"}, {"reader", &reader, "Secret plan"}, {"nobody", &nobody, ""}};
  for (const Case& c : cases) {
    for (int16_t type : {mpRemoteCallNonDest, mpRemoteCall, mpRemoteCallBGThread}) {
      EXPECT_EQ(NameRead(*c.raw, 1, type), c.name) << c.who << " " << type;
    }
  }
  EXPECT_TRUE(Logged("may not read register RtVc (access level 5)")) << Log();
}

// Calls of no routine of the server, or of one in a body that does not
// fit it, are refused with status 13 and logged; nothing runs, and the
// session's next call is served.
TEST_F(RemoteCallRights, CallsOfNoRoutineOrGarbageAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Call&)> spoil;
    const char* logged;
  } cases[] = {
      {"an unknown routine", [](Call& c) { c.name = "RrNoSuchRoutine"; }, "RRNOSUCHROUTINE"},
      {"a name of 300 characters", [](Call& c) { c.name = std::string(300, 'R'); }, "2009 RRRRRRRRRR"},
      {"a value of another type than declared", [](Call& c) {
         c.values = [](m4area* b) {
           ROSendInt(b, STYP_STR);
           hstring s;
           ROSendStrm(b, s.copyc("x"));
           ROSendInt(b, STYP_STR);
           ROSendStrm(b, s.copyc("y"));
         };
       }, "corrupt argument"},
      {"garbage after the header", [](Call& c) {
         c.descriptors = "\x7f\x7f\x7f\x7f";
         c.values = [](m4area* b) { ROSendLong(b, 0x7fffffff); };
       }, "does not fit the routine's declaration"},
  };
  for (const Case& c : cases) {
    Call call = StoreCall(5, "garbage");
    c.spoil(call);
    EXPECT_EQ(Send(reader, mpRemoteCall, call).status, kStatusNotAllowed) << c.what;
    EXPECT_TRUE(Logged(c.logged)) << c.what << "\n" << Log();
    EXPECT_EQ(NameRead(reader, 1), "Secret plan") << c.what;
  }
  EXPECT_EQ(NameRead(admin, 5), "");
}

// What runs at the server on a session's word besides its remote calls
// (its reports), and the session's own requests for the system lists,
// against a real server: the administrator with every right, a clerk
// whose group closes "RtVc" and the block "SecretBlock" and leaves him
// only reading "NoteBlock", and a user limited to his own records of
// "OwnVc" (records 1 and 3 are his, 2 and 4 another's). The server has
// two companies.
const std::string kWordDataDef = std::string(kRtVcDataDef) +
    std::string(kUsersAndGroupsDataDef).substr(std::string(kUsersAndGroupsDataDef).find("RecordBegin(\"AccessVc\"")) +
    kRcVcDataDef + R"(RecordBegin("UserVc", "-", "uservc");
RecordField("Code", 1, 20, "");
RecordField("NewPassWord", 5, 0, "");
RecordField("AccessGroup", 1, 60, "");
RecordField("limitedAccess", 10, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
RecordBegin("OwnVc", "-", "ownvc");
RecordField("SerNr", 5, 0, "");
RecordField("Owner", 1, 20, "");
FieldIsUser("Owner");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
BlockBegin("NoteBlock", "-", "noteblock");
RecordField("Note", 1, 40, "");
EndBlock;
BlockBegin("SecretBlock", "-", "secretblock");
RecordField("Note", 1, 40, "");
EndBlock;
BlockBegin("CompaniesBlock", "-", "companies");
ArrayBegin("Companies", "Rows", 1);
ArrayField("CompCode", 1, 20, "");
ArrayField("CompName", 1, 60, "");
ArrayField("ShortName", 1, 20, "");
EndArray;
BlockForAllCompanies;
EndBlock;
REPORT("Own", "OwnRClass", "OwnRn", "", "");
REPORT("Closed", "ClosedRClass", "ClosedRn", "", "");
SOURCEFILE("qsl", 0);
)";

constexpr const char kWordScripts[] = R"(
GLOBAL UPDATING PROCEDURE StoreCompanies(STRING first)
BEGIN
  RECORD CompaniesBlock cb;
  ROW CompaniesBlock cr;
  BLOCKLOAD(cb);
  cr.CompCode = first;
  cr.CompName = "First company";
  cr.ShortName = "1";
  MATROWPUT(cb, 0, cr);
  cr.CompCode = first & "2";
  cr.CompName = "Second company";
  cr.ShortName = "2";
  MATROWPUT(cb, 1, cr);
  BLOCKSTORE(cb);
END;
GLOBAL FUNCTION STRING 60 WdLoop()
BEGIN
  RECORD OwnVc r;
  STRING 60 seen;
  seen = "";
  WHILE LOOPMAIN(r, 1, true) BEGIN
    seen = seen & r.SerNr & ",";
  END;
  WdLoop = seen;
END;
GLOBAL FUNCTION STRING 60 WdKeys()
BEGIN
  RECORD OwnVc r;
  STRING 60 seen;
  seen = "";
  r.SerNr = 2;
  IF READFIRSTMAIN(r, 1, true) BEGIN
    seen = seen & "exact " & r.SerNr & " ";
  END;
  RECORDCLEAR(r);
  r.SerNr = 2;
  IF READFIRSTMAIN(r, 1, false) BEGIN
    seen = seen & "nearest " & r.SerNr;
  END;
  WdKeys = seen;
END;
GLOBAL UPDATING FUNCTION LONGINT WdSetNotes(STRING note, STRING secret)
BEGIN
  RECORD NoteBlock nb;
  RECORD SecretBlock sb;
  BLOCKLOAD(nb);
  nb.Note = note;
  BLOCKSTORE(nb);
  BLOCKLOAD(sb);
  sb.Note = secret;
  BLOCKSTORE(sb);
  WdSetNotes = 1;
END;
GLOBAL FUNCTION STRING 60 WdNotes()
BEGIN
  RECORD NoteBlock nb;
  RECORD SecretBlock sb;
  BLOCKLOAD(nb);
  BLOCKLOAD(sb);
  WdNotes = nb.Note & "|" & sb.Note;
END;
GLOBAL PROCEDURE OwnRn(RECORD RcVc rc)
BEGIN
  RECORD OwnVc r;
  STARTREPORTJOB("Own");
  ENDHEADER;
  WHILE LOOPMAIN(r, 1, true) BEGIN
    STARTFORMAT(15);
    OUTSTRING(0, "", "own row " & r.SerNr & " of " & r.Owner, false);
    ENDFORMAT;
  END;
  ENDJOB;
END;
GLOBAL PROCEDURE ClosedRn(RECORD RcVc rc)
BEGIN
  RECORD RtVc r;
  STARTREPORTJOB("Closed");
  ENDHEADER;
  WHILE LOOPMAIN(r, 1, true) BEGIN
    STARTFORMAT(15);
    OUTSTRING(0, "", "closed row " & r.Name, false);
    ENDFORMAT;
  END;
  ENDJOB;
END;
)";

class OnTheSessionsWord : public ServerProcessTest {
 protected:
  OnTheSessionsWord() : ServerProcessTest(kWordDataDef.c_str()) {}
  void DeclareMore() override {
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {RecordField, "AccessGroup", M4Str, 60}, {RecordField, "limitedAccess", M4Int}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "OwnVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Owner", M4Str, 20}});
    FieldIsUser("Owner");
    Declare({{MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
    DeclareAccessGroups();
  }
  void SetUp() override {
    ServerProcessTest::SetUp();
    ASSERT_EQ(mkdir(server_.file("qsl").c_str(), 0755), 0);
    std::ofstream(server_.file("qsl/word.qsl"), std::ios::binary) << kWordScripts;
    // Company 1 keeps the code this process's client asks for.
    const RunResult made = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "StoreCompanies",
                                                     "--qslparameters", "1", CompanyEntryOf(1)->compCode});
    ASSERT_EQ(made.status, 0) << made.err << Log();
    server = StartServer({"--verbosity=verbose", "--allow-legacy-login"});
    ASSERT_TRUE(server);
    ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
    ASSERT_NO_FATAL_FAILURE(Group("ADMIN", {{9, "AdminClient", 1}}));
    ASSERT_NO_FATAL_FAILURE(Group("CLERK", {{2, "RtVc", 5}, {3, "NoteBlock", 2}, {3, "SecretBlock", 5}}));
    for (const char* code : {"ADM", "CLK", "OWN"}) {
      record user("UserVc");
      hstring text;
      user.set_string("Code", text.copyc(code));
      user.set_string("AccessGroup", text.copyc(code[0] == 'A' ? "ADMIN" : code[0] == 'C' ? "CLERK" : ""));
      user.set_long("NewPassWord", CalcPasswordOld(kPassword, code, 0));
      user.set_integer("limitedAccess", code[0] == 'O' ? 1 : 0);
      ASSERT_NO_FATAL_FAILURE(Insert(user));
    }
    record secret("RtVc");
    hstring text;
    secret.set_long("SerNr", 1);
    secret.set_string("Name", text.copyc("Secret plan"));
    ASSERT_NO_FATAL_FAILURE(Insert(secret));
    for (int32_t n = 1; n <= 4; n++) {
      record own("OwnVc");
      own.set_long("SerNr", n);
      own.set_string("Owner", text.copyc(n % 2 ? "OWN" : "BOB"));
      ASSERT_NO_FATAL_FAILURE(Insert(own));
    }
    ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kPassword, "127.0.0.2"));
    ASSERT_NO_FATAL_FAILURE(SignIn(clerk, "CLK", kPassword, "127.0.0.3"));
    ASSERT_NO_FATAL_FAILURE(SignIn(own, "OWN", kPassword, "127.0.0.4"));
  }
  // The text a routine of string arguments answers; "?" without one.
  static std::string Called(Raw& raw, const char* routine, const std::vector<std::string>& args = {},
                            int16_t type = mpRemoteCallNonDest, int16_t result = STYP_STR) {
    Call c{routine, result, std::string(), nullptr};
    for (size_t i = 0; i < args.size(); i++) c.descriptors += std::string{char(STYP_STR), 0};
    c.values = [&](m4area* b) {
      for (const std::string& a : args) {
        ROSendInt(b, STYP_STR);
        hstring s;
        ROSendStrm(b, s.copyc(a.c_str()));
      }
    };
    raw.Send(type, [&](m4area* b) { WriteCall(b, c); });
    Answer a = raw.Read(20000);
    if (a.status != 0 || a.body.size() < 6) return "?";
    if (result != STYP_STR) return "done";
    std::string text = a.body.substr(6);
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  // What came of request 13 for a report on the export-file medium, read
  // up to the reply of an echo sent after it (the report request has no
  // reply of its own): its objects joined and the texts of the system
  // messages the session was sent.
  struct ReportRun {
    std::string objects;
    std::string told;
    bool answered = false;
  };
  static ReportRun Report(Raw& raw, const char* repname) {
    record rc("RcVc");
    hstring text;
    rc.set_string("repname", text.copyc(repname));
    rc.set_integer("Media", 2);
    raw.Send(mpDoReport, [&](m4area* b) {
      unsigned char none[1] = {0};
      ROSendStrp(b, none);
      ROSendPost(b, rc.get_fnr(), rc.get_dpr());
    });
    raw.Send(mpServerIsAlive, nullptr);
    ReportRun run;
    for (int n = 0; n < 1000 && !run.answered; n++) {
      Answer a = raw.Read(20000);
      if (!a.got) break;
      if (a.type == smRepObj || a.type == smRepObjLast) run.objects += a.body;
      else if (a.type == smSystemMess) run.told += a.body;
      else run.answered = true;
    }
    return run;
  }
  // Request 37 of a kind: the rows' first texts, or "refused".
  static std::vector<std::string> SysList(Raw& raw, int16_t kind, const char* registerName = "") {
    raw.Send(mpSysList, [&](m4area* b) {
      ROSendInt(b, kind);
      if (kind == 0) {
        ROSendCStr(b, registerName);
        m4date none{};
        ROSendDate(b, &none);
        return;
      }
      for (int i = 0; i < 3; i++) ROSendStrp(b, nullptr);
    });
    Answer a = raw.Read(20000);
    if (a.status != 0) return {"refused"};
    std::vector<std::string> rows;
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    while (in.get_int() == 1) {
      unsigned char first[256], second[256];
      in.get_to_pstring(first, 255);
      in.get_to_pstring(second, 255);
      (void)in.get_int();
      if (in.failed) return {"damaged"};
      rows.push_back(std::string(reinterpret_cast<char*>(first + 1), first[0]));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  bool Logged(const std::string& line) const { return Log().find(line) != std::string::npos; }
  static constexpr char kPassword[] = "Word-Pass-5";
  std::unique_ptr<TarnoProcess> server;
  Raw admin, clerk, own;
};

// A routine a user limited to his own records has the server run reads
// only his records, by a loop and by key, as his lists do; the
// administrator's reads every one.
TEST_F(OnTheSessionsWord, ARoutineReadsOnlyTheRecordsLimitedAccessLeaves) {
  for (int16_t type : {mpRemoteCallNonDest, mpRemoteCall, mpRemoteCallBGThread}) {
    EXPECT_EQ(Called(own, "WdLoop", {}, type), "1,3,") << type;
    EXPECT_EQ(Called(own, "WdKeys", {}, type), "nearest 3") << type;
    EXPECT_EQ(Called(admin, "WdLoop", {}, type), "1,2,3,4,") << type;
    EXPECT_EQ(Called(admin, "WdKeys", {}, type), "exact 2 nearest 2") << type;
  }
}

// Settings blocks in a routine a client has the server run are held to
// the caller's levels for them: a block closed to him reads blank, one he
// may only read is not stored, as his own block requests are held.
TEST_F(OnTheSessionsWord, ARoutineIsHeldToTheCallersBlockLevels) {
  ASSERT_EQ(Called(admin, "WdSetNotes", {"first", "second"}, mpRemoteCall, STYP_LONGINT), "done") << Log();
  EXPECT_EQ(Called(admin, "WdNotes"), "first|second");
  EXPECT_EQ(Called(clerk, "WdNotes"), "first|");
  EXPECT_TRUE(Logged("may not read block SecretBlock (access level 5)")) << Log();
  (void)Called(clerk, "WdSetNotes", {"by the clerk", "by the clerk"}, mpRemoteCall, STYP_LONGINT);
  EXPECT_TRUE(Logged("may not change block NoteBlock (access level 2)")) << Log();
  EXPECT_EQ(Called(admin, "WdNotes"), "first|second");
}

// A report run at the server for a session reads what its user may read:
// only his own records for a user of limited access; a report that reads
// a register closed to its user is refused, and the refusal is the
// answer his desk tells him, not a report without the rows.
TEST_F(OnTheSessionsWord, AReportReadsWithTheRightsOfItsSession) {
  const ReportRun mine = Report(own, "OwnRn");
  ASSERT_TRUE(mine.answered) << Log();
  EXPECT_NE(mine.objects.find("own row 1 of OWN"), std::string::npos);
  EXPECT_NE(mine.objects.find("own row 3 of OWN"), std::string::npos);
  EXPECT_EQ(mine.objects.find("of BOB"), std::string::npos);
  EXPECT_EQ(mine.told, "");
  const ReportRun every = Report(admin, "OwnRn");
  EXPECT_NE(every.objects.find("own row 4 of BOB"), std::string::npos);

  const ReportRun closed = Report(clerk, "ClosedRn");
  ASSERT_TRUE(closed.answered) << Log();
  // Nothing of the stopped report is sent, not even its heading.
  EXPECT_EQ(closed.objects.find("Secret plan"), std::string::npos);
  EXPECT_EQ(closed.objects.find("Closed"), std::string::npos);
  EXPECT_NE(closed.told.find("Closed"), std::string::npos) << closed.told;
  EXPECT_TRUE(Logged("refused: the report ClosedRn read what the user's access rights close")) << Log();
  EXPECT_NE(Report(admin, "ClosedRn").objects.find("closed row Secret plan"), std::string::npos);
  // The clerk's next report, of what he may read, is served untold.
  const ReportRun next = Report(clerk, "OwnRn");
  EXPECT_NE(next.objects.find("own row 2 of BOB"), std::string::npos);
  EXPECT_EQ(next.told, "");
}

// The system lists at the server: a register's next free numbers are
// refused where the register is closed; a user limited to his own
// records lists only his own company and his own sessions, where the
// administrator lists every one.
TEST_F(OnTheSessionsWord, SystemListsAreHeldToTheSessionsAccess) {
  EXPECT_EQ(SysList(clerk, 0, "RtVc"), (std::vector<std::string>{"refused"}));
  EXPECT_TRUE(SysList(admin, 0, "RtVc").empty());
  EXPECT_TRUE(SysList(clerk, 0, "OwnVc").empty());
  EXPECT_EQ(SysList(admin, 1), (std::vector<std::string>{"First company", "Second company"}));
  EXPECT_EQ(SysList(own, 1), (std::vector<std::string>{"First company"}));
  // This process's own connection is the fourth, of no user.
  const std::vector<std::string> all = SysList(admin, 5);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].substr(0, 5), "ADM+ ");
  EXPECT_EQ(all[2].substr(0, 5), "CLK  ");
  EXPECT_EQ(all[3].substr(0, 5), "OWN  ");
  const std::vector<std::string> mine = SysList(own, 5);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].substr(0, 5), "OWN+ ");
}

}  // namespace remoterights_test
