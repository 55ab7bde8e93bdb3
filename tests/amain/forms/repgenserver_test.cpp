// Request 82 against a real "tarno --server" on 127.0.0.1: sessions that
// log in with their passwords send a definition and its inputs as a client
// writes them; the report's rows come back as report objects in the order
// of the local run. A code row that writes to the log is refused by the
// restricted evaluation (it never runs on the server), and a user without
// the report right is refused, with the refusal in the server's log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "repgenfixture.h"
#include "forms/g4repgendef.h"
#include "output/r4media.h"
#include "records/m4dbwrite.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "startup/m4switches.h"
#include "testenv.h"
#include "client/m4outstanding.h"
#include "users/u4login.h"
#include "users/u4pwhash.h"
#include "base/m4dictionary.h"
#include "wire/c4memreader.h"
#include "wire/c4pools.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace repgenserver_test {

using namespace servertest;

// The definition register, items, users and their access groups as the
// server declares them (the order and types this program declares too).
constexpr const char kDataDef[] = R"(RecordBegin("RepGenVc", "-", "repgenvc");
RecordField("Code", 1, 20, "");
RecordField("Comment", 1, 60, "");
RecordField("Media", 10, 0, "");
RecordField("JobDf", 10, 0, "");
RecordField("BaseWidth", 5, 0, "");
RecordField("Scaling", 10, 0, "");
RecordField("SpecWidth", 5, 0, "");
RecordField("SpecHeight", 5, 0, "");
RecordField("NoHeader", 10, 0, "");
RecordField("Math", 31, 0, "");
ArrayBegin("RepGenVc", "Rows", 1);
ArrayField("Type", 10, 0, "");
ArrayField("RightJust", 5, 0, "");
ArrayField("Left", 5, 0, "");
ArrayField("Right", 5, 0, "");
ArrayField("LineNo", 5, 0, "");
ArrayField("Kind", 10, 0, "");
ArrayField("SetNo", 10, 0, "");
ArrayField("Option", 10, 0, "");
ArrayField("SectNo", 10, 0, "");
ArrayField("Height", 2, 0, "");
ArrayField("Option2", 10, 0, "");
ArrayField("PosH", 5, 0, "");
ArrayField("PosV", 5, 0, "");
ArrayField("Width", 5, 0, "");
ArrayField("SectRowType", 5, 0, "");
ArrayField("LookupLong", 5, 0, "");
ArrayField("Option3", 10, 0, "");
ArrayField("Cond1", 1, 255, "");
ArrayField("Cond2", 1, 255, "");
ArrayField("Key", 1, 60, "");
ArrayField("Record", 1, 60, "");
ArrayField("Oper", 1, 20, "");
ArrayField("S3", 1, 60, "");
ArrayField("S4", 1, 255, "");
ArrayField("S5", 1, 255, "");
ArrayField("S6", 1, 60, "");
EndArray;
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
RecordBegin("ItemVc", "-", "itemvc");
RecordField("SerNr", 5, 0, "");
RecordField("Name", 1, 40, "");
RecordField("Grp", 1, 20, "");
RecordField("Amount", 2, 0, "");
RecordField("Qty", 5, 0, "");
RecordField("Day", 6, 0, "");
RecordField("Math", 31, 0, "");
ArrayBegin("ItemVc", "Rows", 1);
ArrayField("stp", 10, 0, "");
ArrayField("ArtCode", 1, 20, "");
ArrayField("Quant", 5, 0, "");
EndArray;
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
KeyBegin("Grp");
KeySegment("Grp");
KeySegment("SerNr");
EndRecord;
RecordBegin("RcVc", "-", "rcvc");
RecordField("repname", 1, 20, "");
RecordField("f1", 1, 255, "");
MainKeyBegin("repname", 0);
KeySegment("repname");
EndRecord;
)";

constexpr char kAdminPassword[] = "Adm-Pass-7";
constexpr char kNoReportsPassword[] = "Nor-Pass-9";

// The module settings with the report parallelism.
constexpr const char kModuleBlock[] = R"(BlockBegin("ModuleBlock", "-", "moduleblock");
RecordField("ReportParallelism", 10, 0, "");
EndBlock;
)";

class RepGenAtAServer : public ServerProcessTest {
 protected:
  explicit RepGenAtAServer(const char* more = "") : ServerProcessTest(Data(more)) {}
  static const char* Data(const char* more) {
    static std::string data;
    data = std::string(kRtVcDataDef) + kDataDef + kUsersAndGroupsDataDef + more;
    return data.c_str();
  }
  void DeclareMore() override {
    repgen::DeclareRepGen();
    DeclareUsersAndGroups();
  }
  // Stored as the server's client while it has no users: the two users
  // and items 1..5 ("Item n", quantity n * 10).
  void Fill() {
    // Reports (type 4; no name: reports in general) at level 1 and 5.
    ASSERT_NO_FATAL_FAILURE(Group("ALL", {{4, "", 1}}));
    ASSERT_NO_FATAL_FAILURE(Group("NOREP", {{4, "", 5}}));
    ASSERT_NO_FATAL_FAILURE(User("ADM", "ALL", kAdminPassword));
    ASSERT_NO_FATAL_FAILURE(User("NOR", "NOREP", kNoReportsPassword));
    for (int n = 1; n <= 5; n++) {
      record r("ItemVc");
      hstring name;
      r.set_long("SerNr", n);
      r.set_string("Name", name.copyc(("Item " + std::to_string(n)).c_str()));
      r.set_long("Qty", n * 10);
      ASSERT_NO_FATAL_FAILURE(Insert(r));
    }
  }
  // Request 82 for the definition (no inputs).
  static void Send82(Raw& raw, RepGenView view) {
    view.media = 6;  // the screen: objects go back to the client
    FileDesc2* defs = NameToVc(ggp, "RepGenVc");
    record image(defs);
    StoreRepGenView(defs, image.get_dpr(), view);
    raw.Send(mpGenerateReport, [&](m4area* b) {
      ROSendPost(b, defs, image.get_dpr());
      ROSendVarpool(b, nullptr);
    });
  }
  // The objects of a report run in an area, up to the last one ("!" when
  // it does not come). Request 82 gets no answer of its own: the client
  // does not wait for one.
  std::string WholeReport(Raw& raw) {
    std::string objects;
    for (int i = 0; i < 10000; i++) {
      Answer a = raw.Read(20000);
      if (!a.got) return "!";
      if (a.type != smRepObj && a.type != smRepObjLast) continue;
      objects += a.body;
      if (a.type == smRepObjLast) return objects;
    }
    return "!";
  }
  // Request 82, then the echo: the report objects that came before the
  // echo's answer, joined; "!" when no answer came.
  std::string Run82(Raw& raw, RepGenView view) {
    Send82(raw, view);
    raw.Send(mpServerIsAlive, nullptr);
    std::string objects;
    for (int i = 0; i < 10000; i++) {
      Answer a = raw.Read(20000);
      if (!a.got) return "!";
      if (a.type == smRepObj || a.type == smRepObjLast) {
        objects += a.body;
        continue;
      }
      return objects;
    }
    return "!";
  }
};

// Whether the texts appear in the bytes in that order.
bool InOrder(const std::string& bytes, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& t : texts) {
    at = bytes.find(t, at);
    if (at == std::string::npos) return false;
    at += t.size();
  }
  return true;
}

TEST_F(RepGenAtAServer, ADefinitionRunsForAClientWithTheRightAndOnlyRestricted) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(server);
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Fill());

  using namespace repgen;
  RepGenView v;
  v.noHeader = 1;
  v.rows = {Set(1, 1, "ItemVc", "It"), Plain(kRgPrintIf, 1, "It.Qty >= 30"), Section(1, kRgRecord),
            Line(1, kRgRecord), Out(kRgField, 1, kRgRecord, 0, "Name"), Formula(1, kRgRecord, 100, "It.Qty * 2 + 1", 1)};

  Raw admin;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kAdminPassword, "127.0.0.1"));
  const std::string objects = Run82(admin, v);
  ASSERT_NE(objects, "!") << Log();
  // The rows of the local run (items 3 to 5 pass the print condition).
  EXPECT_TRUE(InOrder(objects, {"Item 3", "61", "Item 4", "81", "Item 5", "101"})) << Log();
  EXPECT_EQ(objects.find("Item 2"), std::string::npos);

  // A code row that would write to the server's log: refused, not run.
  RepGenView pwn = v;
  pwn.rows.insert(pwn.rows.begin(), Plain(kRgCode, -1, "LogText(0,\"pwn\")"));
  const std::string refused = Run82(admin, pwn);
  EXPECT_EQ(refused.find("Item"), std::string::npos);
  ASSERT_TRUE(server->WaitForText(server_.file("tarno.log"), "mpGenerateReport (82) refused: row", 10000)) << Log();
  for (const std::string& l : Lines(server_.file("tarno.log")))
    EXPECT_FALSE(l.size() >= 3 && l.compare(l.size() - 3, 3, "pwn") == 0) << l;

  // A user without the report right: refused and logged.
  Raw limited;
  ASSERT_NO_FATAL_FAILURE(SignIn(limited, "NOR", kNoReportsPassword, "127.0.0.1"));
  EXPECT_EQ(Run82(limited, v).find("Item"), std::string::npos);
  EXPECT_TRUE(server->WaitForText(server_.file("tarno.log"), "mpGenerateReport (82) refused: no access to", 10000))
      << Log();
  server->Stop(SIGTERM);
}

// A script as a user runs it: it stores items 1..5 and the definition
// "Items" (the first test's, on the export-file medium), opens the
// export file, opens the definition's specification window by its code
// and presses OK. Single-user the report runs here; in a client process
// the definition goes to the server, whose output is played back into
// the client's export file.
constexpr const char kRunByOkScript[] = R"(
GLOBAL UPDATING PROCEDURE RepGenTo(STRING filename) BEGIN
  RECORD ItemVc it;
  RECORD RepGenVc def;
  ROW RepGenVc rw;
  LONGINT n;
  BOOLEAN ok;
  FOR (n = 1; n <= 5; n = n + 1) BEGIN
    RECORDNEW(it);
    it.SerNr = n;
    it.Name = "Item " & n;
    it.Qty = n * 10;
    ok = RECORDINSERT(it, false);
  END;
  RECORDNEW(def);
  def.Code = "Items";
  def.Comment = "Items";
  def.Media = 2;
  def.NoHeader = 1;
  rw.SectRowType = -1;
  rw.Type = 2; rw.Left = 1; rw.Right = 1; rw.Cond1 = "It"; rw.Cond2 = "ItemVc";
  MATROWPUT(def, 0, rw);
  rw.Left = 0; rw.Right = 0; rw.Cond2 = ""; rw.SetNo = 1;
  rw.Type = 10; rw.Cond1 = "It.Qty >= 30";
  MATROWPUT(def, 1, rw);
  rw.Cond1 = "";
  rw.Type = 13; rw.Kind = 1;
  MATROWPUT(def, 2, rw);
  rw.Kind = 0; rw.SectNo = 1;
  rw.Type = 17; rw.Height = 15;
  MATROWPUT(def, 3, rw);
  rw.Height = 0;
  rw.Type = 12; rw.Left = 0; rw.Right = 100; rw.Cond1 = "Name";
  MATROWPUT(def, 4, rw);
  rw.Type = 1; rw.Left = 100; rw.Right = 200; rw.Cond1 = "It.Qty * 2 + 1"; rw.Kind = 1;
  MATROWPUT(def, 5, rw);
  ok = RECORDINSERT(def, false);
  CREATEFILE(filename);
  OPENREPGENREPORTSPEC("Items");
  ok = WindowDoOK(FINDWINDOW("RepGenRClass"), 0);
  CLOSEFILE;
  IF ok BEGIN LogTextToFile("done.log", "pressed OK"); END;
END;
)";

// The definition run through its specification window by a tarno client
// process at the server writes the same export file as a single-user run.
TEST_F(RepGenAtAServer, ADefinitionRunFromAClientProcessWritesTheFileOfALocalRun) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  TempFolder local, client;
  for (const TempFolder* f : {&local, &client}) {
    mkdir(f->file("qslcust").c_str(), 0755);
    mkdir(f->file("qsl").c_str(), 0755);
    std::ofstream(f->file("qslcust/datadef.qsl"), std::ios::binary) << Data("") << "SOURCEFILE(\"qsl\", 0);\n";
    std::ofstream(f->file("qsl/repgen.qsl"), std::ios::binary) << kRunByOkScript;
  }
  std::ofstream(client.file("EnabWREP")) << "";

  RunResult here = RunTarno(local.path(), {"--workdir", local.path(), "--autoqsl", "RepGenTo", "--qslparameters",
                                           "1", "items.txt"});
  ASSERT_FALSE(here.timedOut);
  ASSERT_EQ(here.status, 0) << here.err << ReadWholeFile(local.file("tarno.log"));
  const std::string expected = ReadWholeFile(local.file("items.txt"));
  ASSERT_TRUE(InOrder(expected, {"Item 3", "61", "Item 4", "81", "Item 5", "101"}))
      << expected << ReadWholeFile(local.file("tarno.log"));
  EXPECT_EQ(expected.find("Item 2"), std::string::npos);

  RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                           std::to_string(port_), "--autouser", "U", "--autocompany", "1",
                                           "--autoqsl", "RepGenTo", "--qslparameters", "1", "items.txt"});
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(client.file("items.txt")), expected)
      << ReadWholeFile(client.file("tarno.log")) << Log();
  EXPECT_NE(ReadWholeFile(client.file("done.log")).find("pressed OK"), std::string::npos)
      << ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(client.file("tarno.log")).find("has no body"), std::string::npos);
  server->Stop(SIGTERM);
}

// The report parallelism stored in the module settings is read when the
// server starts.
class RepGenInParallel : public RepGenAtAServer {
 protected:
  RepGenInParallel() : RepGenAtAServer(kModuleBlock) {}
  void DeclareMore() override {
    RepGenAtAServer::DeclareMore();
    Declare({{BlockBegin, "ModuleBlock"}, {RecordField, kReportParallelismField, M4Int}, {EndBlock}});
  }
  std::unique_ptr<TarnoProcess> StartWithParallelismTwo();
};

// Stores the report parallelism through the administrator's session and
// starts the server again; the new start logs the setting it read.
TEST_F(RepGenInParallel, TheReportParallelismIsReadAtStart) {
  auto server = StartWithParallelismTwo();
  ASSERT_TRUE(server);
  server->Stop(SIGTERM);
}

std::unique_ptr<TarnoProcess> RepGenInParallel::StartWithParallelismTwo() {
  // The administrator stores the setting; the next start reads it.
  auto server = StartServer({"--allow-legacy-login"});
  if (!server || !ConnectToServer("127.0.0.1", port_, 5)) return nullptr;
  Fill();
  {
    Raw admin;
    SignIn(admin, "ADM", kAdminPassword, "127.0.0.1");
    if (HasFatalFailure()) return nullptr;
    EXPECT_EQ(StoreBlockField(admin, "ModuleBlock", 2).status, 0) << Log();
  }
  EXPECT_EQ(Log().find("report parallelism"), std::string::npos);
  server->Stop(SIGTERM);
  server = StartServer({"--allow-legacy-login"});
  if (!server || !server->WaitForText(server_.file("tarno.log"), "(report parallelism 2)", 10000)) {
    ADD_FAILURE() << Log();
    return nullptr;
  }
  return server;
}

// With 2 a client's report runs on a script thread with the database as
// it was at the request, so an item another client inserts right after
// the request is not in it.
TEST_F(RepGenInParallel, WithParallelismTwoTheReportSeesTheDatabaseOfItsRequest) {
  auto server = StartWithParallelismTwo();
  ASSERT_TRUE(server);

  using namespace repgen;
  RepGenView v;
  v.noHeader = 1;
  v.rows = {Set(1, 1, "ItemVc", "It"), Section(1, kRgRecord), Line(1, kRgRecord), Out(kRgField, 1, kRgRecord, 0, "Name")};
  Raw admin, other;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kAdminPassword, "127.0.0.1"));
  ASSERT_NO_FATAL_FAILURE(SignIn(other, "NOR", kNoReportsPassword, "127.0.0.2"));
  Send82(admin, v);
  // A connection's requests are taken in order: once the echo after 82 is
  // answered, the server has taken the report's request (and the database
  // as it was then). Objects the report sent before the echo's answer are
  // kept.
  admin.Send(mpServerIsAlive, nullptr);
  std::string objects;
  bool whole = false;
  for (;;) {
    Answer a = admin.Read(20000);
    ASSERT_TRUE(a.got) << Log();
    if (a.type != smRepObj && a.type != smRepObjLast) break;
    objects += a.body;
    whole = whole || a.type == smRepObjLast;
  }
  // The other client stores item 6 now; its answer comes back.
  record six("ItemVc");
  hstring name;
  six.set_long("SerNr", 6);
  six.set_string("Name", name.copyc("Item 6"));
  other.Send(mpInsertPost, [&](m4area* b) {
    ROSendCStr(b, "ItemVc");
    ROSendPost(b, six.get_fnr(), six.get_dpr());
  });
  Answer stored6 = other.Read(20000);
  ASSERT_TRUE(stored6.got) << Log();
  if (!whole) objects += WholeReport(admin);
  EXPECT_TRUE(InOrder(objects, {"Item 1", "Item 2", "Item 3", "Item 4", "Item 5"})) << Log();
  EXPECT_EQ(objects.find("Item 6"), std::string::npos);
  server->Stop(SIGTERM);
}

}  // namespace repgenserver_test
