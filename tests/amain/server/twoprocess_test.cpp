// Two processes on 127.0.0.1: a server started as "tarno --server --port
// P" on a folder whose data definition declares the test register, and
// this test program as its client, storing and reading records through
// the records layer's client path over a real socket.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>
#include <string>

#include "testnumbered.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "engine/d4index.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4locks.h"
#include "records/m4companies.h"
#include "server/s4txblocks.h"
#include "rcvcdef.h"
#include "testenv.h"
#include "client/m4outstanding.h"
#include "base/m4dictionary.h"
#include "users/u4login.h"
#include "users/u4logoff.h"
#include "users/u4pwhash.h"
#include "net/s4events.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

using namespace dbfixture;

namespace {

// The register as both sides declare it: the server in its data
// definition, this client in its own dictionary.
const std::string kTwoProcessDataDef = std::string(servertest::kRtVcDataDef) +
    "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"NewPassWord\", 5, 0, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n";

// The server's own script: an update stored through it carries the
// server's mark in its comment, which the client gets back.
constexpr const char kServerHook[] =
    "GLOBAL FUNCTION LONGINT RtVcRecordUpdate(RECORD RtVc r, RECORD RtVc r2, LONGINT a, LONGINT b) BEGIN\n"
    "  r.Comment = \"hooked \" & r.SerNr;\n"
    "  RtVcRecordUpdate = 0;\n"
    "END;\n";

// The client process's work, each step's count written to the named file:
// 1,000 inserts, reads by main key, walks forward and backward, 100
// updates (with the hook's comment back) and 100 removes.
constexpr const char kClientReadWrite[] = R"(
GLOBAL UPDATING PROCEDURE RtClientRW(STRING logname) BEGIN
  RECORD RtVc rt;
  RECORD RtVc old;
  LONGINT n;
  LONGINT count;
  LONGINT hooked;
  LONGINT last;
  count = 0;
  FOR (n = 1; n <= 1000; n = n + 1) BEGIN
    RECORDNEW(rt);
    rt.SerNr = n;
    rt.Name = "Record " & n;
    IF RECORDINSERT(rt, true) BEGIN count = count + 1; END;
  END;
  LogTextToFile(logname, "inserted " & count);
  count = 0;
  FOR (n = 1; n <= 1000; n = n + 1) BEGIN
    RECORDNEW(rt);
    rt.SerNr = n;
    IF READFIRSTMAIN(rt, 1, true) BEGIN
      IF rt.Name = "Record " & n BEGIN count = count + 1; END;
    END;
  END;
  LogTextToFile(logname, "read " & count);
  count = 0;
  last = 0;
  RECORDNEW(rt);
  RESETLOOP(rt);
  WHILE LOOPMAIN(rt, 0, true) BEGIN
    IF rt.SerNr = last + 1 BEGIN count = count + 1; END;
    last = rt.SerNr;
  END;
  LogTextToFile(logname, "next " & count);
  count = 0;
  last = 1001;
  RECORDNEW(rt);
  RESETLOOP(rt);
  rt.SerNr = 1000;
  WHILE LOOPBACKKEY("", rt, 0, true) BEGIN
    IF rt.SerNr = last - 1 BEGIN count = count + 1; END;
    last = rt.SerNr;
  END;
  LogTextToFile(logname, "previous " & count);
  count = 0;
  hooked = 0;
  FOR (n = 1; n <= 100; n = n + 1) BEGIN
    RECORDNEW(old);
    old.SerNr = n;
    IF READFIRSTMAIN(old, 1, true) BEGIN
      RecordCopy(rt, old);
      rt.Name = "Updated " & n;
      IF RecordUpdate(old, rt, true) = 0 BEGIN
        count = count + 1;
        IF rt.Comment = "hooked " & n BEGIN hooked = hooked + 1; END;
      END;
    END;
  END;
  LogTextToFile(logname, "updated " & count & " hooked " & hooked);
  count = 0;
  FOR (n = 901; n <= 1000; n = n + 1) BEGIN
    RECORDNEW(rt);
    rt.SerNr = n;
    IF READFIRSTMAIN(rt, 1, true) BEGIN
      RECORDREMOVE(rt);
      RECORDNEW(rt);
      rt.SerNr = n;
      IF READFIRSTMAIN(rt, 1, true) = false BEGIN count = count + 1; END;
    END;
  END;
  LogTextToFile(logname, "removed " & count);
END;
)";

class TwoProcesses : public servertest::ServerProcessTest {
 protected:
  TwoProcesses() : ServerProcessTest(kTwoProcessDataDef.c_str()) {}
  void DeclareMore() override {
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    // The report criteria (the report tests' data definition has them
    // after the user register).
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
  }
  void Fill(Rec& r, int n) {
    r.l("SerNr") = n;
    r.set("Name", "Record " + std::to_string(n));
    r.set("Comment", std::string(size_t(n % 50), 'c'));
  }
  bool Read(int n, std::string* name, std::string* comment) {
    Rec r(rt);
    r.l("SerNr") = n;
    const bool found = m4_ReadFirstLPMain(rt, r.p(), 1, kIxExact, nullptr, nullptr);
    if (found) {
      EXPECT_EQ(r.l("SerNr"), n);
      *name = r.str("Name");
      *comment = r.str("Comment");
    }
    return found;
  }
  // The folder's data definition (the register) with one script file of
  // its own in qsl/.
  static void WriteScripts(const TempFolder& folder, const char* name, const std::string& text) {
    mkdir(folder.file("qslcust").c_str(), 0755);
    ASSERT_EQ(mkdir(folder.file("qsl").c_str(), 0755), 0);
    std::ofstream(folder.file("qslcust/datadef.qsl"), std::ios::binary) << kTwoProcessDataDef << "SOURCEFILE(\"qsl\", 0);\n";
    std::ofstream(folder.file((std::string("qsl/") + name).c_str()), std::ios::binary) << text;
  }
  // A tarno client process selecting company 1 at the server with a
  // login, running the script procedure with the output file's name.
  std::unique_ptr<TarnoProcess> StartClient(const TempFolder& client, const char* procedure) {
    return std::make_unique<TarnoProcess>(
        client.path(), std::vector<std::string>{"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                                std::to_string(port_), "--autouser", "U", "--autocompany", "1",
                                                "--autoqsl", procedure, "--qslparameters", "1", "out.log"});
  }
};

TEST_F(TwoProcesses, AClientStoresAndReadsRecordsAtARealServer) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  for (int i = 1; i <= 100; i++) {
    Rec r(rt);
    Fill(r, i);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(rt, r.p(), &id, &error, -1)) << i;
    EXPECT_EQ(error, 0) << i;
  }
  for (int i = 1; i <= 100; i++) {
    std::string name, comment;
    ASSERT_TRUE(Read(i, &name, &comment)) << i << ReadWholeFile(server_.file("tarno.log"));
    EXPECT_EQ(name, "Record " + std::to_string(i));
    EXPECT_EQ(comment, std::string(size_t(i % 50), 'c'));
  }
  // A missing key is not found, never a blank found record.
  std::string name = "untouched", comment;
  EXPECT_FALSE(Read(4711, &name, &comment));
  EXPECT_EQ(name, "untouched");

  // The server is killed: the next read fails, logged.
  EXPECT_NE(server->Stop(SIGKILL), -2);
  server.reset();
  EXPECT_FALSE(Read(1, &name, &comment));
  EXPECT_EQ(name, "untouched");

  // Restarted, with reconnection on: the client connects, registers and
  // reads again what the first run stored.
  server = StartServer();
  SetReconnect(true);
  ASSERT_TRUE(Read(7, &name, &comment));
  EXPECT_EQ(name, "Record 7");
  server->Stop(SIGTERM);
}

// The server's record check refuses a name: the client's insert fails and
// the message the check raised (its number and text) reaches the client's
// user, as a save on the client's own database would show it; a record
// the check passes raises nothing.
constexpr const char kServerCheck[] =
    "GLOBAL FUNCTION LONGINT RtVcRecordCheck(RECORD RtVc r, RECORD RtVc r2, LONGINT a, LONGINT b) BEGIN\n"
    "  RtVcRecordCheck = 0;\n"
    "  IF r.Name = \"refused\" BEGIN\n"
    "    RECORDCHECKERROR(40120, r.Name, -1, \"Name\");\n"
    "    RtVcRecordCheck = -1;\n"
    "  END;\n"
    "END;\n";

std::vector<std::pair<int, std::string>> g_shownServerErrors;

TEST_F(TwoProcesses, AMessageTheServersCheckRaisesIsShownAtTheClient) {
  ASSERT_NO_FATAL_FAILURE(WriteScripts(server_, "rtcheck.qsl", kServerCheck));
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  g_shownServerErrors.clear();
  const ServerErrorShower saved = SetServerErrorShower(
      [](int message, const char* text) { g_shownServerErrors.emplace_back(message, text ? text : ""); });
  Rec good(rt);
  Fill(good, 1);
  int32_t id = -1;
  int16_t error = 0;
  EXPECT_TRUE(m4_InsertPost1(rt, good.p(), &id, &error, -1));
  EXPECT_TRUE(g_shownServerErrors.empty());
  Rec bad(rt);
  bad.l("SerNr") = 2;
  bad.set("Name", "refused");
  EXPECT_FALSE(m4_InsertPost1(rt, bad.p(), &id, &error, -1));
  SetServerErrorShower(saved);
  ASSERT_EQ(g_shownServerErrors.size(), 1u) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(g_shownServerErrors[0].first, 40120);
  EXPECT_EQ(g_shownServerErrors[0].second, "refused");
  std::string name, comment;
  EXPECT_FALSE(Read(2, &name, &comment));
  server->Stop(SIGTERM);
}

// A read from a server that has gone ends at once, not at its bound, even
// while its connection stays open (a process the server started may hold
// it), and the failure says how the server ended and how its log ends.
// Here the "server" is a child that exits with status 3 and a listener
// that never answers stands for the connection it left open.
TEST_F(TwoProcesses, AReadEndsWhenTheServerEndsByItselfAndSaysHow) {
  int port = 0;
  const int quiet = nettest::hold_port(&port);
  ASSERT_GE(quiet, 0);
  servertest::Raw raw;
  raw.fd = nettest::connect_to(port);
  ASSERT_GE(raw.fd, 0);
  WriteFile(server_.file("tarno.log"), "the last line of the server\n");
  const pid_t child = fork();
  if (child == 0) _exit(3);
  ASSERT_GT(child, 0);
  servertest::Watched() = servertest::WatchedServer{child, server_.path()};
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(raw.Read(60000).got),
                          "exit status 3; its log ends:\nthe last line of the server");
  // Later waits end at once too, without a second report.
  EXPECT_FALSE(raw.Read(60000).got);
  EXPECT_EQ(waitpid(child, nullptr, 0), child);
  close(quiet);
}

// Requests sent without waiting (the update check, 147; the register
// definitions, 119): the sender goes on, and each answer reaches its
// callback once on the main thread's poll step.
TEST_F(TwoProcesses, AsynchronousRequestsAreAnsweredToTheirCallbacks) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  struct Got {
    int calls = 0;
    int32_t first = -2;
    bool complete = false;
  } update, defs;
  const M4AnswerFn note = [](mem_reader& reply, void* context) {
    auto* got = static_cast<Got*>(context);
    got->calls++;
    got->first = reply.length >= 4 ? reply.get_long() : -1;
    got->complete = !reply.failed;
  };
  m4area* body = NewM4Area();
  ROSendLong(body, 8);
  ROSendLong(body, 1);
  ASSERT_TRUE(SendM4MessageAsync(mpClientUpdateCheckAsync, body, note, &update));
  FreeM4Area(body);
  body = NewM4Area();
  ASSERT_TRUE(SendM4MessageAsync(mpGetRegDefsAsync, body, note, &defs));
  FreeM4Area(body);
  EXPECT_EQ(OutstandingAsyncCount(), 2);
  const int64_t end = nettest::now_ms() + 10000;
  while ((update.calls == 0 || defs.calls == 0) && nettest::now_ms() < end) {
    TreatTxQueue(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(update.calls, 1);
  EXPECT_EQ(update.first, 0);  // no minimum build set at the server
  EXPECT_TRUE(update.complete);
  EXPECT_EQ(defs.calls, 1);
  EXPECT_TRUE(defs.complete);
  EXPECT_EQ(OutstandingCount(), 0);
  EXPECT_EQ(OutstandingAsyncCount(), 0);
  // Meanwhile ordinary requests go on as before.
  std::string name, comment;
  EXPECT_FALSE(Read(4711, &name, &comment));
  server->Stop(SIGTERM);
}

// The client as a tarno process: --autoserver, --autouser and --autoqsl
// select company 1 at the server with login and run a script that reads
// the records stored there by main key.
TEST_F(TwoProcesses, AScriptRunAsAClientProcessReadsTheServersRecords) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  for (int i = 1; i <= 100; i++) {
    Rec r(rt);
    Fill(r, i);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(rt, r.p(), &id, &error, -1)) << i;
  }
  TempFolder client;
  ASSERT_NO_FATAL_FAILURE(WriteScripts(client, "rtclient.qsl",
                                       ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/rtclient.qsl")));
  RunResult run = RunClient(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                            std::to_string(port_), "--autouser", "U", "--autocompany", "1",
                                            "--autoqsl", "RtClientRead", "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  // Each line of the script's file ends in what it read, in order.
  std::vector<std::string> expected;
  for (int i = 1; i <= 100; i++) expected.push_back(std::to_string(i) + " Record " + std::to_string(i));
  expected.push_back("4711 not found");
  std::istringstream lines(ReadWholeFile(client.file("out.log")));
  std::string line;
  size_t at = 0;
  for (; std::getline(lines, line); at++) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    ASSERT_LT(at, expected.size()) << line;
    EXPECT_TRUE(line.size() >= expected[at].size() &&
                line.compare(line.size() - expected[at].size(), std::string::npos, expected[at]) == 0)
        << line << " should end in " << expected[at];
  }
  EXPECT_EQ(at, expected.size()) << ReadWholeFile(client.file("tarno.log"));

  // Without its server the run ends with a failure, logged.
  EXPECT_NE(server->Stop(SIGKILL), -2);
  server.reset();
  run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                 std::to_string(port_), "--autouser", "U", "--autoqsl", "RtClientRead",
                                 "--qslparameters", "1", "out2.log"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(ReadWholeFile(client.file("tarno.log")).find("Failed to auto-connect to server, exiting"),
            std::string::npos);
}

// The whole round between two processes: a tarno client process stores,
// reads, walks, updates and removes; then this process, a second client,
// finds exactly the records left (by main key and by id) and meets the
// lock a third connection holds.
TEST_F(TwoProcesses, AClientProcessWritesReadsUpdatesAndRemovesAndASecondClientMeetsItsLock) {
  ASSERT_NO_FATAL_FAILURE(WriteScripts(server_, "rthook.qsl", kServerHook));
  // BOB signs in with his legacy value.
  auto server = StartServer({"--allow-legacy-login"});
  TempFolder client;
  ASSERT_NO_FATAL_FAILURE(WriteScripts(client, "rtrw.qsl", kClientReadWrite));
  auto run = StartClient(client, "RtClientRW");
  ASSERT_EQ(servertest::WaitForClient(*run, 180000), 0) << run->Err() << ReadWholeFile(client.file("tarno.log"));
  const std::vector<std::string> expected = {"inserted 1000", "read 1000", "next 1000", "previous 1000",
                                             "updated 100 hooked 100", "removed 100"};
  const std::vector<std::string> lines = Lines(client.file("out.log"));
  ASSERT_EQ(lines.size(), expected.size()) << ReadWholeFile(client.file("out.log"));
  for (size_t i = 0; i < expected.size(); i++)
    EXPECT_TRUE(lines[i].size() >= expected[i].size() &&
                lines[i].compare(lines[i].size() - expected[i].size(), std::string::npos, expected[i]) == 0)
        << lines[i] << " should end in " << expected[i];

  // The records left, read by this process over its own connection.
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  Rec walk(rt);
  int32_t position = -1;
  int n = 0;
  while (m4_LoopMain(rt, walk.p(), 0, true, &position)) {
    n++;
    ASSERT_EQ(walk.l("SerNr"), n);
    EXPECT_EQ(walk.str("Name"), (n <= 100 ? "Updated " : "Record ") + std::to_string(n));
    EXPECT_EQ(walk.str("Comment"), n <= 100 ? "hooked " + std::to_string(n) : std::string()) << n;
  }
  EXPECT_EQ(n, 900);
  for (int key : {1, 100, 101, 900}) {
    Rec byKey(rt), byId(rt);
    byKey.l("SerNr") = key;
    int32_t id = -1;
    ASSERT_TRUE(m4_ReadFirstLPMain(rt, byKey.p(), 1, kIxExact, &id, nullptr)) << key;
    ASSERT_TRUE(m4_ReadPostIDNr(rt, id, byId.p())) << key;
    EXPECT_EQ(byId.l("SerNr"), key);
    EXPECT_EQ(byId.str("Name"), byKey.str("Name"));
  }

  // Record 5 held by a third connection (logged in as the user BOB, from
  // another address: a machine's new registration ends its older
  // sessions): this client is refused with BOB's name until BOB lets it
  // go. BOB is the server's first user, made by this client while the
  // server had none (its own login stays as it was).
  constexpr char kBobPassword[] = "B0b-Holds-5";
  {
    FileDesc2* users = NameToVc(ggp, "UserVc");
    ASSERT_NE(users, nullptr);
    Rec bobUser(users);
    bobUser.set("Code", "BOB");
    bobUser.l("NewPassWord") = CalcPasswordOld(kBobPassword, "BOB", 0);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(users, bobUser.p(), &id, &error, -1)) << error;
  }
  Rec held(rt);
  held.l("SerNr") = 5;
  ASSERT_TRUE(m4_ReadFirstLPMain(rt, held.p(), 1, kIxExact, nullptr, nullptr));
  servertest::Raw bob;
  bob.fd = nettest::connect_from("127.0.0.2", port_);
  ASSERT_GE(bob.fd, 0);
  servertest::RegisterFields fields;
  fields.code = "1";  // a company without a code answers to its number
  fields.machineCode = "BOB-PC";
  ASSERT_EQ(bob.Register(fields), 0);
  hashed_password proof;
  proof.old_cpw = CalcPasswordOld(kBobPassword, "BOB", 0);
  dictionary options;
  SetPwHashInOptions(proof, options);
  bob.Send(mpLogin, [&](m4area* body) {
    ROSendCStr(body, "BOB");
    ROSendDictionary(body, options);
  });
  servertest::Answer login = bob.Read(10000);
  ASSERT_EQ(login.status, 0);
  mem_reader loginIn;
  loginIn.set(login.body.data(), int(login.body.size()), 0);
  ASSERT_EQ(loginIn.get_int(), kLoginAccepted) << ReadWholeFile(server_.file("tarno.log"));
  bob.Send(mpLockForUpdate, [&](m4area* body) {
    ROSendLong(body, -1);
    ROSendCStr(body, "RtVc");
    ROSendPost(body, rt, held.p());
    ROSendCStr(body, "");
  });
  servertest::Answer got = bob.Read(10000);
  ASSERT_EQ(got.status, 0);
  mem_reader in;
  in.set(got.body.data(), int(got.body.size()), 0);
  EXPECT_NE(in.get_int(), 0);  // taken
  Rec copy(rt), current(rt);
  CopyPost(rt, held.p(), copy.p());
  hstring holder;
  EXPECT_EQ(m4_LockForUpdate(rt, copy.p(), current.p(), -1, nullptr, nullptr, nullptr, holder), 0);
  EXPECT_EQ(std::string(holder.data() ? holder.data() : "", size_t(holder.length())), "BOB");
  bob.Send(mpUnlockPost, [&](m4area* body) {
    ROSendCStr(body, "RtVc");
    ROSendPost(body, rt, held.p());
    ROSendCStr(body, "");
  });
  EXPECT_EQ(bob.Read(20000).status, 0);  // the unlock is done once answered
  CopyPost(rt, held.p(), copy.p());
  EXPECT_NE(m4_LockForUpdate(rt, copy.p(), current.p(), -1, nullptr, nullptr, nullptr, holder), 0);
  m4_UnlockPost(rt, copy.p(), nullptr, nullptr);
  server->Stop(SIGTERM);
}

// A session whose connection ends while it holds a record lock (its
// program killed: the server keeps the session for a reconnect) gives the
// lock back at the server: another session then locks the record, which
// stayed refused with the holder's name until the session timed out.
TEST_F(TwoProcesses, ALockGoesBackWhenTheConnectionThatTookItEnds) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  constexpr char kBobPassword[] = "B0b-Holds-5";
  {
    FileDesc2* users = NameToVc(ggp, "UserVc");
    ASSERT_NE(users, nullptr);
    Rec bobUser(users);
    bobUser.set("Code", "BOB");
    bobUser.l("NewPassWord") = CalcPasswordOld(kBobPassword, "BOB", 0);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(users, bobUser.p(), &id, &error, -1)) << error;
  }
  Rec held(rt);
  Fill(held, 5);
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(rt, held.p(), &id, &error, -1)) << error;
  servertest::Raw bob;
  ASSERT_NO_FATAL_FAILURE(SignIn(bob, "BOB", kBobPassword, "127.0.0.2"));
  bob.Send(mpLockForUpdate, [&](m4area* body) {
    ROSendLong(body, -1);
    ROSendCStr(body, "RtVc");
    ROSendPost(body, rt, held.p());
    ROSendCStr(body, "");
  });
  servertest::Answer got = bob.Read(10000);
  ASSERT_EQ(got.status, 0);
  mem_reader in;
  in.set(got.body.data(), int(got.body.size()), 0);
  ASSERT_NE(in.get_int(), 0);  // taken
  Rec copy(rt), current(rt);
  hstring holder;
  auto lock = [&] {
    CopyPost(rt, held.p(), copy.p());
    return m4_LockForUpdate(rt, copy.p(), current.p(), -1, nullptr, nullptr, nullptr, holder);
  };
  ASSERT_EQ(lock(), 0);
  EXPECT_EQ(std::string(holder.data() ? holder.data() : "", size_t(holder.length())), "BOB");
  bob.Close();
  // The server's main thread treats the connection's end in its own
  // turn: each refused try is one more request after it.
  int16_t result = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((result = lock()) == 0 && std::chrono::steady_clock::now() < until) {
  }
  EXPECT_NE(result, 0) << "still locked by " << std::string(holder.data() ? holder.data() : "", size_t(holder.length()))
                       << "\n" << Log();
  m4_UnlockPost(rt, copy.p(), nullptr, nullptr);
  server->Stop(SIGTERM);
}

// A driver over real sockets fills the server's session table with
// logged-in sessions (the server's own system slot is one of the 500):
// the next registration is refused, and a tarno client is admitted once
// one session logs off and gives up its slot.
TEST_F(TwoProcesses, LoggedInSessionsFillTheTableAndAClientIsAdmittedOnceOneLogsOff) {
  auto server = StartServer();
  servertest::RegisterFields fields;
  fields.code = "1";
  std::vector<servertest::Raw> sessions(size_t(kMaxSlots - 1));
  for (size_t i = 0; i < sessions.size(); i++) {
    // Each from an address, as a machine and as a user of its own: no
    // login takes another's place, nor meets a user's cap of sessions.
    const std::string from = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    sessions[i].fd = nettest::connect_from(from.c_str(), port_);
    ASSERT_GE(sessions[i].fd, 0) << i;
    fields.machineCode = NumberedText("M", i);
    ASSERT_EQ(sessions[i].Register(fields), 0) << i << ReadWholeFile(server_.file("tarno.log"));
    ASSERT_EQ(sessions[i].Login(NumberedText("U", i).c_str()), 0) << i;
  }
  servertest::Raw late;
  late.fd = nettest::connect_from("127.2.0.1", port_);
  ASSERT_GE(late.fd, 0);
  fields.machineCode = "LATE";
  EXPECT_EQ(late.Register(fields), msgNoFreeSlots);

  sessions[0].Send(mpLogOffUser, [](m4area* body) { ROSendLong(body, kLogOffOwnRelease); });
  sessions[0].Send(mpServerIsAlive, nullptr);
  (void)sessions[0].Read(20000);  // answered (or refused) only after the log-off
  TempFolder client;
  ASSERT_NO_FATAL_FAILURE(WriteScripts(client, "rtclient.qsl",
                                       ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/selftest/rtclient.qsl")));
  auto run = StartClient(client, "RtClientRead");
  ASSERT_EQ(servertest::WaitForClient(*run, 60000), 0) << run->Err() << ReadWholeFile(client.file("tarno.log"));
  const std::vector<std::string> lines = Lines(client.file("out.log"));
  ASSERT_FALSE(lines.empty()) << ReadWholeFile(client.file("tarno.log"));
  EXPECT_NE(lines.back().find("4711 not found"), std::string::npos) << lines.back();
  server->Stop(SIGTERM);
}

}  // namespace

// In a client company the transaction blocks are the server's: the log
// request writes the server's table and the reset resets the server's;
// nothing is written on the client.
TEST_F(TwoProcesses, TheTransactionBlockRequestsOfAClientCompanyReachTheServer) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_EQ(CompanyProgMode(GetThreadCompno(), 0), 3);
  LogCapture local;
  LogTransactionBlocks();
  EXPECT_TRUE(server->WaitForText(server_.file("tarno.log"), "transaction engine possible blocks begin"))
      << ReadWholeFile(server_.file("tarno.log"));
  ResetTransactionBlocks();
  EXPECT_TRUE(server->WaitForText(server_.file("tarno.log"), "RESET TRANSACTION BLOCKS CALLED"))
      << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(local.count("transaction engine"), 0) << local.text();
  EXPECT_EQ(local.count("RESET TRANSACTION BLOCKS"), 0) << local.text();
  server->Stop(SIGTERM);
}

namespace {

// The report register, the report registered (a client may ask the
// server only for registered runs) and the scripts of the report runs:
// the server, the client process and a single-user run load the same
// files.
const std::string kReportDataDef = kTwoProcessDataDef + kRcVcDataDef +
    "REPORT(\"Rows\", \"RowsRClass\", \"RowsRn\", \"\", \"\");\n"
    "REPORT(\"Escape\", \"EscRClass\", \"EscapeRn\", \"\", \"\");\n"
    "REPORT(\"Slow\", \"SlowRClass\", \"SlowRn\", \"\", \"\");\n"
    "REPORT(\"Few\", \"FewRClass\", \"FewRowsRn\", \"\", \"\");\n"
    "BlockBegin(\"ModuleBlock\", \"-\", \"moduleblock\");\n"
    "RecordField(\"ReportParallelism\", 10, 0, \"\");\n"
    "EndBlock;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

// RowsRn: 120 rows of a text and two numbers with a divider every 50
// rows, on the export-file medium. EscapeRn names a file outside the
// export folder, then one inside it. SlowRn writes a row every 500 turns
// of a loop that only a cancel ends in time, after a first row and a
// line in the log. SetParallel stores report
// parallelism 2 in the module settings. RunReportTo opens the export
// file, runs the report by name on medium 2 and notes that it came back.
constexpr const char kReportScripts[] = R"(
GLOBAL PROCEDURE RowsRn(RECORD RcVc RepSpec) BEGIN
  LONGINT n, d;
  d = 0;
  STARTREPORTJOB("Rows");
  ENDHEADER;
  FOR (n = 1; n <= 120; n = n + 1) BEGIN
    STARTFORMAT(15);
    OUTSTRING(0, "", "row " & n, false);
    OUTLONGINT(1, "", n * 7, true);
    OUTLONGINT(2, "", 1000 - n, true);
    ENDFORMAT;
    d = d + 1;
    IF d = 50 BEGIN
      GRAY_DIVIDER(0, 1);
      d = 0;
    END;
  END;
  ENDJOB;
END;
GLOBAL PROCEDURE FewRowsRn(RECORD RcVc RepSpec) BEGIN
  STARTREPORTJOB("Few");
  ENDHEADER;
  STARTFORMAT(15);
  OUTSTRING(0, "", "first", false);
  OUTLONGINT(1, "", 7, true);
  ENDFORMAT;
  STARTFORMAT(15);
  OUTSTRING(0, "", "second", false);
  ENDFORMAT;
  ENDJOB;
END;
GLOBAL PROCEDURE EscapeRn(RECORD RcVc RepSpec) BEGIN
  STARTREPORTJOB("Escape");
  ENDHEADER;
  CREATEFILE("../x");
  EXPORTSTRING("outside"); NEWLINE;
  CLOSEFILE;
  CREATEFILE("inside.txt");
  EXPORTSTRING("inside"); NEWLINE;
  CLOSEFILE;
  ENDJOB;
END;
GLOBAL PROCEDURE SlowRn(RECORD RcVc RepSpec) BEGIN
  LONGINT n, k;
  STARTREPORTJOB("Slow");
  ENDHEADER;
  STARTFORMAT(15);
  OUTSTRING(0, "", "started", false);
  ENDFORMAT;
  LogText(0, "SlowRn wrote its first row");
  k = 0;
  FOR (n = 1; n <= 2000000000; n = n + 1) BEGIN
    k = k + 1;
    IF k = 500 BEGIN
      STARTFORMAT(15);
      OUTSTRING(0, "", "row " & n, false);
      OUTSTRING(1, "", "................................................................................", false);
      ENDFORMAT;
      k = 0;
    END;
  END;
  STARTFORMAT(15);
  OUTSTRING(0, "", "finished", false);
  ENDFORMAT;
  ENDJOB;
END;
GLOBAL UPDATING PROCEDURE SetParallel(STRING mode) BEGIN
  RECORD ModuleBlock mb;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("parallel.log", "no company 1"); END;
  BLOCKLOAD(mb);
  mb.ReportParallelism = 2;
  IF mode = "1" BEGIN mb.ReportParallelism = 1; END;
  BLOCKSTORE(mb);
END;
GLOBAL UPDATING PROCEDURE RunReportTo(STRING repname, STRING filename) BEGIN
  RECORD RcVc crit;
  CREATEFILE(filename);
  crit.repname = repname;
  crit.Media = 2;
  RUNREPORT(crit, 0);
  CLOSEFILE;
  LogTextToFile("done.log", "came back from " & repname);
END;
)";

void WriteReportFolder(const TempFolder& folder) {
  mkdir(folder.file("qslcust").c_str(), 0755);
  mkdir(folder.file("qsl").c_str(), 0755);
  std::ofstream(folder.file("qslcust/datadef.qsl"), std::ios::binary) << kReportDataDef;
  std::ofstream(folder.file("qsl/reports.qsl"), std::ios::binary) << kReportScripts;
}

}  // namespace

// A report run at the server for a tarno client process: the stream
// arrives, the client replays it into its own export file (waiting for
// the output, as the marker "EnabWREP" asks) and the file equals that of
// a single-user run of the same report. A stream that names "../x"
// writes nothing outside the client's export folder.
TEST_F(TwoProcesses, AReportRunAtTheServerIsReplayedByAClientProcessAsALocalRunWritesIt) {
  WriteReportFolder(server_);
  auto server = StartServer();
  TempFolder local, client;
  WriteReportFolder(local);
  WriteReportFolder(client);
  std::ofstream(client.file("EnabWREP")) << "";

  RunResult here = RunTarno(local.path(), {"--workdir", local.path(), "--autoqsl", "RunReportTo", "--qslparameters",
                                           "2", "RowsRn", "rows.txt"});
  ASSERT_FALSE(here.timedOut);
  ASSERT_EQ(here.status, 0) << here.err << ReadWholeFile(local.file("tarno.log"));
  const std::string expected = ReadWholeFile(local.file("rows.txt"));
  ASSERT_NE(expected.find("row 120"), std::string::npos) << expected << ReadWholeFile(local.file("tarno.log"));

  auto clientRun = [&](const char* repname, const char* file) {
    return RunClient(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                    std::to_string(port_), "--autouser", "U", "--autocompany", "1", "--autoqsl",
                                    "RunReportTo", "--qslparameters", "2", repname, file});
  };
  RunResult run = clientRun("RowsRn", "rows.txt");
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(client.file("rows.txt")), expected)
      << ReadWholeFile(client.file("tarno.log")) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_NE(ReadWholeFile(client.file("done.log")).find("came back from RowsRn"), std::string::npos);

  run = clientRun("EscapeRn", "escape.txt");
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  struct stat st {};
  EXPECT_NE(stat(client.file("x").c_str(), &st), 0) << "a file outside the export folder was written";
  EXPECT_NE(stat(client.file("Export/inside.txt").c_str(), &st), 0) << "the refused stream went on";
  const std::string log = ReadWholeFile(client.file("tarno.log"));
  EXPECT_NE(log.find("file name refused: ../x"), std::string::npos) << log << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_NE(ReadWholeFile(client.file("done.log")).find("came back from EscapeRn"), std::string::npos) << log;

  // A report the server has not registered is refused there, and the
  // person at the client is told so.
  run = clientRun("UnlistedRn", "refused.txt");
  ASSERT_FALSE(run.timedOut);
  const std::string told = ReadWholeFile(client.file("tarno.log"));
  EXPECT_NE(told.find("UnlistedRn is not a registered run here: refused"), std::string::npos)
      << told << ReadWholeFile(server_.file("tarno.log"));
  server->Stop(SIGTERM);
}

namespace {

// The server's folder with the report scripts, and the report parallelism
// stored in its ModuleBlock by a one-shot run (read when the server starts).
void StoreParallelismIn(const TempFolder& folder, const char* mode) {
  WriteReportFolder(folder);
  RunResult set =
      RunTarno(folder.path(), {"--workdir", folder.path(), "--autoqsl", "SetParallel", "--qslparameters", "1", mode});
  ASSERT_FALSE(set.timedOut);
  ASSERT_EQ(set.status, 0) << set.err << ReadWholeFile(folder.file("tarno.log"));
}

// The first report list of the running reports that names the report
// (request 13 for "StatusRn" on the session, its objects joined); empty
// when none did within a minute.
std::string StatusListNaming(servertest::Raw& session, const std::string& repname, bool present) {
  FileDesc2* criteria = NameToVc(ggp, "RcVc");
  for (int i = 0; i < 600; i++) {
    record rc(criteria);
    hstring text;
    rc.set_string("repname", text.copyc("StatusRn"));
    rc.set_integer("Media", 2);
    session.Send(mpDoReport, [&](m4area* b) {
      unsigned char none[1] = {0};
      ROSendStrp(b, none);
      ROSendPost(b, rc.get_fnr(), rc.get_dpr());
    });
    std::string objects;
    for (int n = 0; n < 1000; n++) {
      servertest::Answer a = session.Read(20000);
      if (!a.got) return {};
      if (a.type == smRepObj || a.type == smRepObjLast) {
        objects += a.body;
        if (a.type == smRepObjLast) break;
      }
    }
    if ((objects.find(repname) != std::string::npos) == present) return objects.empty() ? " " : objects;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

}  // namespace

// With report parallelism 2 a client process's report runs in a report
// area at the server: "StatusRn" asked by another session of the user
// lists it with its identifier "index:user:repname"; cancelling that
// identifier stops the report, which still ends its job, so the client
// stops waiting and writes the rows that came; the list no longer has it.
TEST_F(TwoProcesses, StatusRnListsAClientsRunningReportAndItsCancelStopsIt) {
  ASSERT_NO_FATAL_FAILURE(StoreParallelismIn(server_, "2"));
  auto server = StartServer();
  ASSERT_TRUE(server->WaitForText(server_.file("tarno.log"), "(report parallelism 2)", 10000))
      << ReadWholeFile(server_.file("tarno.log"));
  TempFolder client;
  WriteReportFolder(client);
  std::ofstream(client.file("EnabWREP")) << "";
  TarnoProcess slow(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                    std::to_string(port_), "--autouser", "U", "--autocompany", "1", "--autoqsl",
                                    "RunReportTo", "--qslparameters", "2", "SlowRn", "slow.txt"});

  servertest::Raw other;
  other.fd = nettest::connect_from("127.0.0.3", port_);
  ASSERT_GE(other.fd, 0);
  servertest::RegisterFields fields;
  fields.code = "1";
  fields.machineCode = "OTHER";
  ASSERT_EQ(other.Register(fields), 0) << ReadWholeFile(server_.file("tarno.log"));
  ASSERT_EQ(other.Login("U"), 0);
  ASSERT_TRUE(server->WaitForText(server_.file("tarno.log"), "SlowRn wrote its first row", 60000))
      << ReadWholeFile(server_.file("tarno.log"));
  const std::string listed = StatusListNaming(other, "SlowRn", true);
  ASSERT_FALSE(listed.empty()) << ReadWholeFile(server_.file("tarno.log")) << ReadWholeFile(client.file("tarno.log"));
  const size_t at = listed.find(":U:SlowRn");
  ASSERT_NE(at, std::string::npos);
  size_t from = at;
  while (from > 0 && listed[from - 1] >= '0' && listed[from - 1] <= '9') from--;
  const std::string id = listed.substr(from, at + 9 - from);
  ASSERT_GT(at, from) << id;

  other.Send(mpCancelReport, [&](m4area* b) {
    unsigned char none[1] = {0};
    ROSendStrp(b, none);
    hstring text;
    ROSendStrm(b, text.copyc(id.c_str()));
  });
  EXPECT_EQ(other.Read(20000).status, 0);
  // The client's wait ends with the job's end; the rows that came are in
  // its file, the report's last row is not.
  EXPECT_EQ(servertest::WaitForClient(slow, 120000), 0) << ReadWholeFile(client.file("tarno.log"));
  const std::string rows = ReadWholeFile(client.file("slow.txt"));
  EXPECT_NE(rows.find("started"), std::string::npos) << rows.substr(0, 200) << ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(rows.find("finished"), std::string::npos);
  EXPECT_NE(ReadWholeFile(server_.file("tarno.log")).find("A report cancelled in its report area: its job ended"),
            std::string::npos);
  EXPECT_FALSE(StatusListNaming(other, "SlowRn", false).empty());
  server->Stop(SIGTERM);
}

// With report parallelism 1 a client's report runs in a report area that
// the server's idle pass steps: its output goes into the area's own job
// and stream, not into the stepping thread's, and reaches the client,
// whose export file equals that of a single-user run. (A short report:
// the idle pass steps an area by 100 instructions a tick.)
TEST_F(TwoProcesses, AnIdleSteppedReportAreaSendsItsOutputToItsClient) {
  ASSERT_NO_FATAL_FAILURE(StoreParallelismIn(server_, "1"));
  // Verbose: the report area's duration line shows where the report ran.
  auto server = StartServer({"--verbosity=verbose"});
  ASSERT_TRUE(server->WaitForText(server_.file("tarno.log"), "(report parallelism 1)", 10000))
      << ReadWholeFile(server_.file("tarno.log"));
  TempFolder local, client;
  WriteReportFolder(local);
  WriteReportFolder(client);
  std::ofstream(client.file("EnabWREP")) << "";
  RunResult here = RunTarno(local.path(), {"--workdir", local.path(), "--autoqsl", "RunReportTo", "--qslparameters",
                                           "2", "FewRowsRn", "rows.txt"});
  ASSERT_EQ(here.status, 0) << here.err << ReadWholeFile(local.file("tarno.log"));
  const std::string expected = ReadWholeFile(local.file("rows.txt"));
  ASSERT_NE(expected.find("second"), std::string::npos) << expected;

  RunResult run = RunClient(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                            std::to_string(port_), "--autouser", "U", "--autocompany", "1",
                                            "--autoqsl", "RunReportTo", "--qslparameters", "2", "FewRowsRn",
                                            "rows.txt"});
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(client.file("rows.txt")), expected)
      << ReadWholeFile(client.file("tarno.log")) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_NE(ReadWholeFile(server_.file("tarno.log")).find("duration for FewRowsRn"), std::string::npos)
      << "the report did not run in a report area: " << ReadWholeFile(server_.file("tarno.log"));
  server->Stop(SIGTERM);
}
