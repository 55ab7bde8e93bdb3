// Logins between two processes on 127.0.0.1: a "tarno --server" whose
// data definition declares the user registers, and this test program as
// its client. The users are made by a script run in the server's folder
// before it serves (legacy values by CALCPASSWORD, the passwords given on
// the command line); then the real login: legacy user upgraded to the
// challenge login, access groups enforced by the server for this program
// and for a client process's script, the password change, the guessing
// limit, and no password on the wire or in either folder's files; and the
// idle log-off of a client that holds a lock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "amain/net/relayfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "platform/osrunloop.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "records/m4companies.h"
#include "client/m4servermsg.h"
#include "engine/d4index.h"
#include "links/l4clientreqs.h"
#include "links/l4userlist.h"
#include "net/s4events.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4locks.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "base/m4dictionary.h"
#include "users/u4clientlogin.h"
#include "users/u4loginlimit.h"
#include "users/u4pwchange.h"
#include "users/u4pwhash.h"
#include "wire/c4events.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

using namespace dbfixture;

namespace {

constexpr const char kLoginDataDef[] =
    "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Name\", 1, 40, \"\");\n"
    "RecordField(\"NewPassWord\", 5, 0, \"\");\n"
    "RecordField(\"PassWordHash\", 1, 100, \"\");\n"
    "RecordField(\"PassWordSalt\", 1, 60, \"\");\n"
    "RecordField(\"PassWordAlgorithm\", 10, 0, \"\");\n"
    "RecordField(\"PassWordCost\", 5, 0, \"\");\n"
    "RecordField(\"AccessGroup\", 1, 60, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"AccessVc\", \"-\", \"accessvc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"AccessGroup\", 1, 60, \"\");\n"
    "RecordField(\"Math\", 31, 0, \"\");\n"
    "ArrayBegin(\"AccessVc\", \"Rows\", 1);\n"
    "ArrayField(\"stp\", 10, 0, \"\");\n"
    "ArrayField(\"AccType\", 10, 0, \"\");\n"
    "ArrayField(\"AccName\", 1, 40, \"\");\n"
    "ArrayField(\"AccLevel\", 10, 0, \"\");\n"
    "EndArray;\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"CUVc\", \"-\", \"cuvc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"INVc\", \"-\", \"invc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"RcVc\", \"-\", \"rcvc\");\n"
    "RecordField(\"ObjStr\", 1, 20, \"\");\n"
    "RecordField(\"Notation\", 10, 0, \"\");\n"
    "RecordField(\"AccStr\", 1, 60, \"\");\n"
    "RecordField(\"FirstAcc\", 1, 60, \"\");\n"
    "RecordField(\"LastAcc\", 1, 60, \"\");\n"
    "RecordField(\"Dummy\", 5, 0, \"\");\n"
    "MainKeyBegin(\"Dummy\", 0);\n"
    "KeySegment(\"Dummy\");\n"
    "EndRecord;\n"
    "RecordBegin(\"UserLoginVc\", \"-\", \"userloginvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"User\", 1, 20, \"\");\n"
    "RecordField(\"Successful\", 10, 0, \"\");\n"
    "RecordField(\"MachineIP\", 1, 60, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

// The server's own: the definitions and its script folder.
const std::string kServerDataDef = std::string(kLoginDataDef) + "SOURCEFILE(\"qsl\", 0);\n";

// Run once in the server's folder before it serves, in the company the
// server serves (a local run starts in none): groups SALES (reads
// and writes customers and users, no items) and ADMIN ("AdminClient"),
// legacy users
// U1 in SALES and U2 in ADMIN (their passwords are the parameters), and
// customer C1. The server runs the file's list routine too.
constexpr const char kMakeUsersQsl[] =
    "GLOBAL UPDATING PROCEDURE MakeUsers(STRING pw1, STRING pw2) BEGIN\n"
    "  RECORD AccessVc grp;\n"
    "  ROW AccessVc rw;\n"
    "  RECORD UserVc usr;\n"
    "  RECORD CUVc cu;\n"
    "  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"MakeUsers: no company 1\"); END;\n"
    "  RECORDNEW(grp);\n"
    "  grp.Code = \"SALES\";\n"
    "  rw.AccType = 2;\n"
    "  rw.AccName = \"CUVc\";\n"
    "  rw.AccLevel = 1;\n"
    "  MATROWPUT(grp, 0, rw);\n"
    "  rw.AccName = \"INVc\";\n"
    "  rw.AccLevel = 5;\n"
    "  MATROWPUT(grp, 1, rw);\n"
    "  rw.AccName = \"UserVc\";\n"
    "  rw.AccLevel = 1;\n"
    "  MATROWPUT(grp, 2, rw);\n"
    "  IF RECORDINSERT(grp, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"MakeUsers: SALES not stored\"); END;\n"
    "  RECORDNEW(grp);\n"
    "  grp.Code = \"ADMIN\";\n"
    "  rw.AccType = 9;\n"
    "  rw.AccName = \"AdminClient\";\n"
    "  rw.AccLevel = 1;\n"
    "  MATROWPUT(grp, 0, rw);\n"
    "  rw.AccType = 2;\n"
    "  rw.AccName = \"UserVc\";\n"
    "  MATROWPUT(grp, 1, rw);\n"
    "  IF RECORDINSERT(grp, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"MakeUsers: ADMIN not stored\"); END;\n"
    "  RECORDNEW(usr);\n"
    "  usr.Code = \"U1\";\n"
    "  usr.AccessGroup = \"SALES\";\n"
    "  usr.NewPassWord = CALCPASSWORD(\"U1\", pw1, 0);\n"
    "  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"MakeUsers: U1 not stored\"); END;\n"
    "  RECORDNEW(usr);\n"
    "  usr.Code = \"U2\";\n"
    "  usr.AccessGroup = \"ADMIN\";\n"
    "  usr.NewPassWord = CALCPASSWORD(\"U2\", pw2, 0);\n"
    "  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"MakeUsers: U2 not stored\"); END;\n"
    "  RECORDNEW(cu);\n"
    "  cu.Code = \"C1\";\n"
    "  IF RECORDINSERT(cu, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"MakeUsers: C1 not stored\"); END;\n"
    "END;\n"
    // The business logic's users of a login e-mail address (request 2004).
    "GLOBAL PROCEDURE GetUsersForEmailAddr(STRING e, INTEGER o, VAR AREA a) BEGIN\n"
    "  ADDTEXTTOAREA(e & \" \" & o, a);\n"
    "END;\n";

constexpr const char kU1Password[] = "Tr1cky-Pass-U1";
constexpr const char kU2Password[] = "Adm1n-Pass-U2";

// The forms in which a secret would show in captured bytes: itself, hex in
// either case, and Base64 at each of the three alignments (only the
// characters that depend on the secret alone).
std::vector<std::string> SecretForms(const std::string& secret) {
  std::vector<std::string> forms{secret};
  std::string lower, upper;
  for (unsigned char c : secret) {
    static const char kHex[] = "0123456789abcdef";
    lower += kHex[c >> 4];
    lower += kHex[c & 15];
  }
  for (char c : lower) upper += char(std::toupper(static_cast<unsigned char>(c)));
  forms.push_back(lower);
  forms.push_back(upper);
  for (size_t lead = 0; lead < 3; lead++) {
    const std::string encoded = procfix::Base64(std::string(lead, '\0') + secret);
    // Drop the group the lead bytes share and the last, partial group.
    const size_t from = lead ? 4 : 0;
    const size_t whole = (lead + secret.size()) / 3 * 4;
    if (whole > from + 4) forms.push_back(encoded.substr(from, whole - from - 4));
  }
  return forms;
}

// A relay on loopback between the clients and the server that keeps every
// byte it passes, both ways.
std::unique_ptr<nettest::Relay> CapturingRelay(int targetPort, const char* from = "127.0.0.1") {
  return std::make_unique<nettest::Relay>(targetPort, from, nettest::Relay::Keep::bytes);
}

// The client process's script: customers it may read and write, items it
// may neither write nor read.
constexpr const char kClientQsl[] =
    "GLOBAL UPDATING PROCEDURE LoginCheck(STRING logname) BEGIN\n"
    "  RECORD CUVc cu;\n"
    "  RECORD INVc inv;\n"
    "  RECORDNEW(cu);\n"
    "  cu.Code = \"C1\";\n"
    "  IF READFIRSTMAIN(cu, 1, true) BEGIN\n"
    "    LogTextToFile(logname, \"CUVc read\");\n"
    "  END ELSE BEGIN\n"
    "    LogTextToFile(logname, \"CUVc missing\");\n"
    "  END;\n"

    "  RECORDNEW(cu);\n"
    "  cu.Code = \"C9\";\n"
    "  IF RECORDINSERT(cu, false) BEGIN\n"
    "    LogTextToFile(logname, \"CUVc written\");\n"
    "  END ELSE BEGIN\n"
    "    LogTextToFile(logname, \"CUVc not written\");\n"
    "  END;\n"
    "  RECORDNEW(inv);\n"
    "  inv.Code = \"I9\";\n"
    "  IF RECORDINSERT(inv, false) BEGIN\n"
    "    LogTextToFile(logname, \"INVc written\");\n"
    "  END ELSE BEGIN\n"
    "    LogTextToFile(logname, \"INVc not written\");\n"
    "  END;\n"

    "  RECORDNEW(inv);\n"
    "  inv.Code = \"I0\";\n"
    "  IF READFIRSTMAIN(inv, 1, true) BEGIN\n"
    "    LogTextToFile(logname, \"INVc read\");\n"
    "  END ELSE BEGIN\n"
    "    LogTextToFile(logname, \"INVc not read\");\n"
    "  END;\n"
    "END;\n";

class TwoProcessLogins : public D4Test {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
             {RecordField, "NewPassWord", M4Long}, {RecordField, "PassWordHash", M4Str, 100},
             {RecordField, "PassWordSalt", M4Str, 60}, {RecordField, "PassWordAlgorithm", M4Int},
             {RecordField, "PassWordCost", M4Long}, {RecordField, "AccessGroup", M4Str, 60},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "AccessVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "AccessGroup", M4Str, 60},
             {RecordField, "Math", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int},
             {ArrayField, "AccType", M4Int}, {ArrayField, "AccName", M4Str, 40}, {ArrayField, "AccLevel", M4Int},
             {EndArray}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
             {EndRecord}});
    Declare({{RecordBegin, "INVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"}, {KeySegment, "Code"},
             {EndRecord}});
    Declare({{RecordBegin, "RcVc"}, {RecordField, "ObjStr", M4Str, 20}, {RecordField, "Notation", M4Int},
             {RecordField, "AccStr", M4Str, 60}, {RecordField, "FirstAcc", M4Str, 60},
             {RecordField, "LastAcc", M4Str, 60}, {RecordField, "Dummy", M4Long}, {MainKeyBegin, "Dummy"},
             {KeySegment, "Dummy"}, {EndRecord}});
    Declare({{RecordBegin, "UserLoginVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "User", M4Str, 20},
             {RecordField, "Successful", M4Int}, {RecordField, "MachineIP", M4Str, 60}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    D4DBInit(4'000'000);
    Create();
    ASSERT_NO_FATAL_FAILURE(servertest::PrepareServerFolderAndClient(server_, kServerDataDef.c_str(), &port_));
    ForgetLoginCredentials();
    // Each test's server is new, and so are this client's counts of failed
    // logins.
    ResetLoginLimits();
  }
  void TearDown() override {
    Disconnect();
    relay_.reset();
    relay2_.reset();
    SetM4Transport(nullptr);
    SetThreadCompno(1);
    SetCompanyProgMode(2, 0);
    SetAllFideToClosed();
    std::memset(ggp->currentUser, 0, sizeof ggp->currentUser);
    std::memset(ggp->currentPassword, 0, sizeof ggp->currentPassword);
    ForgetLoginCredentials();
    D4Test::TearDown();
    ResetDataDictionary();
  }
  // allowLegacy: legacy proofs from clients are taken (old clients).
  void StartServer(bool allowLegacy = true) {
    // The clients compile script files of their own that the server never
    // loaded, so the server's script check is off.
    server = servertest::StartListeningServer(server_, &port_, [&](int port) {
      std::vector<std::string> args{"--workdir", server_.path(), "--server", "--port", std::to_string(port),
                                    "--disable-qobcheck"};
      if (allowLegacy) args.push_back("--allow-legacy-login");
      return args;
    });
    ASSERT_FALSE(HasFailure());
  }
  void Disconnect() {
    SetReconnect(false);
    if (ClientServerSocket() >= 0) CloseSocketNowFn(ClientServerSocket(), "test");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
  }
  // Connects to the server, through the relay when one runs (from
  // 127.0.0.1), or through the second relay (from 127.0.0.2).
  bool Connect(const char* user, const char* password, bool fromSecondAddress = false) {
    Disconnect();
    std::snprintf(ggp->currentUser, sizeof ggp->currentUser, "%s", user);
    std::snprintf(ggp->currentPassword, sizeof ggp->currentPassword, "%s", password);
    if (fromSecondAddress) return relay2_ && ConnectToServer("127.0.0.1", relay2_->port(), 5);
    return ConnectToServer("127.0.0.1", ClientPort(), 5);
  }
  int ClientPort() const { return relay_ ? relay_->port() : port_; }
  // Connects through a relay of the test's own.
  bool ConnectThrough(const nettest::Relay& relay, const char* user, const char* password) {
    Disconnect();
    std::snprintf(ggp->currentUser, sizeof ggp->currentUser, "%s", user);
    std::snprintf(ggp->currentPassword, sizeof ggp->currentPassword, "%s", password);
    return ConnectToServer("127.0.0.1", relay.port(), 5);
  }
  // The users, groups and customer C1 of kMakeUsersQsl, by a run in the
  // server's folder before the server starts.
  void MakeUsers() {
    ASSERT_EQ(mkdir(server_.file("qsl").c_str(), 0755), 0);
    std::ofstream(server_.file("qsl/makeusers.qsl"), std::ios::binary) << kMakeUsersQsl;
    RunResult setup = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "MakeUsers",
                                                "--qslparameters", "2", kU1Password, kU2Password});
    ASSERT_FALSE(setup.timedOut);
    ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(server_.file("tarno.log"));
    ASSERT_EQ(ReadWholeFile(server_.file("makeusers.log")), "") << ReadWholeFile(server_.file("tarno.log"));
  }
  // Runs this program's main-thread events (the server's messages among
  // them) until done() or ms pass.
  bool PumpUntil(const std::function<bool()>& done, int ms) {
    const int64_t end = nettest::now_ms() + ms;
    while (!done()) {
      if (nettest::now_ms() >= end) return false;
      TreatTxQueue(0);
      (void)OSRunLoopRunOnce(kOSModeDefault, OSNowMs() + 20);
    }
    return true;
  }
  // Asks the server to change the user's password (request 21) as the
  // client's sender does; the error number, 0 when changed.
  int16_t ChangePassword(const char* who, const char* oldPassword, const char* newPassword) {
    return SendPasswordChange(mpChangePassword, who, 0, false, oldPassword, newPassword, newPassword);
  }
  // Locks customer C1 through the server: m4_LockForUpdate's result.
  int LockCustomer(hstring& holder) {
    FileDesc2* reg = NameToVc(ggp, "CUVc");
    record window(reg), current(reg);
    hstring h;
    window.set_string("Code", h.copyc("C1"));
    if (!m4_ReadFirstLPMain(reg, window.get_dpr(), 1, kIxExact, nullptr, nullptr)) return -1;
    return m4_LockForUpdate(reg, window.get_dpr(), current.get_dpr(), -1, nullptr, nullptr, nullptr, holder);
  }
  bool Insert(const char* regName, const char* code) {
    FileDesc2* reg = NameToVc(ggp, regName);
    record r(reg);
    hstring h;
    r.set_string("Code", h.copyc(code));
    int32_t id = -1;
    int16_t error = 0;
    return m4_InsertPost1(reg, r.get_dpr(), &id, &error, -1) && error == 0;
  }
  bool ReadUser(const char* code, record& out) {
    FileDesc2* reg = NameToVc(ggp, "UserVc");
    record r(reg);
    hstring h;
    r.set_string("Code", h.copyc(code));
    if (!m4_ReadFirstLPMain(reg, r.get_dpr(), 1, kIxExact, nullptr, nullptr)) return false;
    out = r;
    return true;
  }
  std::string ServerLog() { return ReadWholeFile(server_.file("tarno.log")); }
  TempFolder server_;
  int port_ = 0;
  std::unique_ptr<TarnoProcess> server;
  std::unique_ptr<nettest::Relay> relay_, relay2_;
};

TEST_F(TwoProcessLogins, LegacyUserUpgradesAndTheServerEnforcesAccessAndTheLimit) {
  ASSERT_NO_FATAL_FAILURE(MakeUsers());
  StartServer();
  // Every connection from 127.0.0.1 goes through a relay that keeps the
  // bytes, to look for the passwords in them at the end.
  relay_ = CapturingRelay(port_);
  relay2_ = CapturingRelay(port_, "127.0.0.2");
  ASSERT_GT(relay_->port(), 0);
  ASSERT_GT(relay2_->port(), 0);
  // A wrong password is refused; the right one logs in (legacy) and
  // sends the strong keys.
  EXPECT_FALSE(Connect("U1", "not-it"));
  ASSERT_TRUE(Connect("U1", kU1Password)) << ServerLog();
  EXPECT_TRUE(Insert("CUVc", "C2"));
  EXPECT_FALSE(Insert("INVc", "I1"));
  // SALES names no row of the access register: a group of its own is no
  // more for U1 to make than the items are.
  EXPECT_FALSE(Insert("AccessVc", "MINE"));
  {
    // Nor by the store and save requests.
    FileDesc2* inv = NameToVc(ggp, "INVc");
    record r(inv), before(inv);
    hstring code;
    r.set_string("Code", code.copyc("I2"));
    EXPECT_FALSE(RecordStore(inv, r.get_dpr(), true));
    EXPECT_FALSE(m4_SavePost(inv, before.get_dpr(), r.get_dpr(), false));
  }
  record u;
  ASSERT_TRUE(ReadUser("U1", u));
  EXPECT_EQ(u.get_integer("PassWordAlgorithm"), kPwAlgScram);
  EXPECT_EQ(u.get_long("NewPassWord"), 0);
  hstring h;
  u.get_string("PassWordHash", h);
  EXPECT_EQ(h.length(), 0);  // never sent to a client

  // The next login is the challenge login, with the typed password and
  // with the kept keys alone.
  ForgetLoginCredentials();
  ASSERT_TRUE(Connect("U1", kU1Password)) << ServerLog();
  ASSERT_TRUE(Connect("U1", "")) << ServerLog();
  EXPECT_TRUE(Insert("CUVc", "C3"));
  Disconnect();

  // A client process logs in as U1 with its password from the
  // environment and runs a script: a customer is read and one written,
  // an item neither (the server refuses both).
  TempFolder client;
  ASSERT_EQ(mkdir(client.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(client.file("qsl").c_str(), 0755), 0);
  std::ofstream(client.file("qslcust/datadef.qsl"), std::ios::binary) << kLoginDataDef << "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(client.file("qsl/logincheck.qsl"), std::ios::binary) << kClientQsl;
  auto runClient = [&](const char* password, const char* out, const char* user = "U1") {
    setenv("TARNO_AUTOPASSWORD", password, 1);
    RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                             std::to_string(ClientPort()), "--autouser", user, "--autocompany", "1",
                                             "--autoqsl", "LoginCheck", "--qslparameters", "1", out});
    unsetenv("TARNO_AUTOPASSWORD");
    return run;
  };
  RunResult run = runClient(kU1Password, "out.log");
  ASSERT_FALSE(run.timedOut) << ReadWholeFile(client.file("tarno.log")) << ReadWholeFile(client.file("out.log"));
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  const std::string out = ReadWholeFile(client.file("out.log"));
  // The script's log lines, without their time and "SYSTEM" lead.
  std::vector<std::string> said;
  for (size_t at = 0, lead; (lead = out.find("SYSTEM ", at)) != std::string::npos;) {
    const size_t end = out.find_first_of("\r\n", lead);
    said.push_back(out.substr(lead + 7, end == std::string::npos ? std::string::npos : end - lead - 7));
    at = end == std::string::npos ? out.size() : end;
  }
  EXPECT_EQ(said, (std::vector<std::string>{"CUVc read", "CUVc written", "INVc not written", "INVc not read"})) << out;
  // A wrong password and an unknown user read alike to the user.
  for (const char* user : {"U1", "Nobody"}) {
    run = runClient("wrong", "out2.log", user);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(ReadWholeFile(client.file("out2.log")), "");
    EXPECT_NE(run.err.find("Login refused: wrong user name or password"), std::string::npos) << user << run.err;
    EXPECT_EQ(run.err.find("error 2049"), std::string::npos) << run.err;
  }

  // The script's customer is at the server. U1 may not change U2's
  // password; it changes its own and logs in with the new one only.
  constexpr char kNewPassword[] = "N3w-Pass-U1";
  ASSERT_TRUE(Connect("U1", kU1Password)) << ServerLog();
  {
    FileDesc2* cu = NameToVc(ggp, "CUVc");
    record written(cu);
    written.set_string("Code", h.copyc("C9"));
    EXPECT_TRUE(m4_ReadFirstLPMain(cu, written.get_dpr(), 1, kIxExact, nullptr, nullptr));
  }
  {
    // The users of an address, as the server's business logic lists them.
    m4area* list = NewM4Area();
    EXPECT_TRUE(GetUserList("ann@example.com", 3, list));
    hstring got;
    M4AreaToHStr(list, got);
    FreeM4Area(list);
    EXPECT_EQ(std::string(got.data() ? got.data() : "", size_t(got.length())), "ann@example.com 3");
  }
  EXPECT_EQ(ChangePassword("U2", kU2Password, "Taken-0ver"), kErrPasswordChangeNotAllowed);
  EXPECT_EQ(ChangePassword("U1", kU1Password, kNewPassword), 0) << ServerLog();
  EXPECT_TRUE(Connect("U1", "")) << ServerLog();  // the kept keys follow the change
  ForgetLoginCredentials();
  EXPECT_FALSE(Connect("U1", kU1Password));
  ASSERT_TRUE(Connect("U1", kNewPassword)) << ServerLog();

  // Five failures: the right password is refused too, logged.
  ForgetLoginCredentials();
  {
    // The client tells its user: four times a wrong password, then the
    // wait (the fifth failure bars the name for 30 seconds).
    LogCapture said;
    for (int i = 0; i < 5; i++) EXPECT_FALSE(Connect("U1", "wrong"));
    EXPECT_EQ(said.count("Login refused: wrong user name or password"), 4) << said.text();
    EXPECT_EQ(said.count("Login refused: too many failed attempts, try again in 30 seconds"), 1) << said.text();
    EXPECT_FALSE(Connect("U1", kNewPassword));
    EXPECT_EQ(said.count("Login refused: too many failed attempts, try again in"), 2) << said.text();
  }
  // The refusal is in the login history: U2 reads it from another address
  // (127.0.0.1 is barred now too). Its own login is the last record.
  ASSERT_TRUE(Connect("U2", kU2Password, true)) << ServerLog();
  {
    FileDesc2* history = NameToVc(ggp, "UserLoginVc");
    record last(history);
    last.set_long("SerNr", 0x7FFFFFFF);
    ASSERT_TRUE(m4_ReadLastLPMain(history, last.get_dpr(), 0, 0, nullptr, nullptr));
    record refused(history);
    refused.set_long("SerNr", last.get_long("SerNr") - 1);
    ASSERT_TRUE(m4_ReadFirstLPMain(history, refused.get_dpr(), 0, kIxExact, nullptr, nullptr));
    hstring who;
    refused.get_string("User", who);
    EXPECT_EQ(std::string(who.data(), size_t(who.length())), "U1");
    EXPECT_EQ(refused.get_integer("Successful"), 0);
  }
  Disconnect();
  server->Stop(SIGTERM);
  server.reset();
  const std::string log = ServerLog();
  EXPECT_NE(log.find("Login refused: U1 from 127.0.0.1 (too many failed attempts)"), std::string::npos) << log;
  EXPECT_NE(log.find("no access to register INVc"), std::string::npos) << log;
  // No file of either folder holds a password, old or new, nor do the
  // bytes that crossed the relay, in clear, hex or Base64.
  const std::string wire = relay_->Captured() + relay2_->Captured();
  EXPECT_GT(wire.size(), 1000u);
  for (const char* password : {kU1Password, kU2Password, kNewPassword, "Taken-0ver"}) {
    for (const std::string& form : SecretForms(password)) {
      EXPECT_EQ(wire.find(form), std::string::npos) << form;
      for (const std::string& folder : {server_.path(), client.path()}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
          if (!entry.is_regular_file()) continue;
          EXPECT_EQ(ReadWholeFile(entry.path().string()).find(form), std::string::npos) << entry.path() << " " << form;
        }
      }
    }
  }
}

// The password dialog's record from this program, a client process of the
// server: sent by the client's program mode, a wrong old password is
// refused with the server's message and changes nothing, the right one
// changes it. Neither password is in the bytes that crossed, the client's
// log lines or the server's folder.
TEST_F(TwoProcessLogins, TheDialogsChangeIsRefusedOrMadeByTheServerWithNoPasswordSeen) {
  ASSERT_NO_FATAL_FAILURE(MakeUsers());
  StartServer();
  relay_ = CapturingRelay(port_);
  ASSERT_GT(relay_->port(), 0);
  ASSERT_TRUE(Connect("U1", kU1Password)) << ServerLog();
  ASSERT_TRUE(CurDBisOpen());
  ASSERT_EQ(CompanyProgMode(GetThreadCompno(), 0), 3);
  constexpr char kWrongOld[] = "Wr0ng-Old-U1";
  constexpr char kNewPassword[] = "D1alog-New-U1";
  FileDesc2* rcReg = NameToVc(ggp, "RcVc");
  ASSERT_NE(rcReg, nullptr);
  record rc(rcReg);
  hstring h;
  rc.set_string("ObjStr", h.copyc("U1"));
  rc.set_string("FirstAcc", h.copyc(kNewPassword));
  rc.set_string("LastAcc", h.copyc(kNewPassword));
  LogCapture clientLog;
  struct Case {
    const char* old;
    bool done;
    int16_t message;
  } cases[] = {{kWrongOld, false, kErrOldPassword}, {kU1Password, true, 0}};
  for (const Case& c : cases) {
    rc.set_string("AccStr", h.copyc(c.old));
    int16_t message = -5;
    EXPECT_EQ(ChangePasswordRecord(rc, &message), c.done) << c.old << ServerLog();
    EXPECT_EQ(message, c.message) << c.old;
  }
  // Only the new password logs in now, at a fresh connection.
  ForgetLoginCredentials();
  EXPECT_FALSE(Connect("U1", kU1Password));
  EXPECT_FALSE(Connect("U1", kWrongOld));
  ASSERT_TRUE(Connect("U1", kNewPassword)) << ServerLog();
  Disconnect();
  server->Stop(SIGTERM);
  server.reset();
  const std::string wire = relay_->Captured();
  EXPECT_GT(wire.size(), 500u);
  EXPECT_EQ(clientLog.count("Login refused: wrong user name or password"), 2) << clientLog.text();
  for (const char* password : {kU1Password, kWrongOld, kNewPassword}) {
    for (const std::string& form : SecretForms(password)) {
      EXPECT_EQ(wire.find(form), std::string::npos) << form;
      EXPECT_EQ(clientLog.text().find(form), std::string::npos) << form;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(server_.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(ReadWholeFile(entry.path().string()).find(form), std::string::npos) << entry.path() << " " << form;
      }
    }
  }
}

// "EnabTIME" 1 with minutes of 5 s: a client that holds a lock and then
// sends nothing is told (smLogOff) and its session ends, lock and all; a
// busy client is not.
TEST_F(TwoProcessLogins, AnIdleClientIsLoggedOffAndItsLocksFreed) {
  std::ofstream(server_.file("EnabTIME"), std::ios::binary) << "1";
  setenv("TARNO_IDLE_MINUTE_MS", "5000", 1);
  ASSERT_NO_FATAL_FAILURE(MakeUsers());
  StartServer();
  unsetenv("TARNO_IDLE_MINUTE_MS");

  std::vector<std::string> loggedOff;
  ClientMessageHooks& hooks = ServerMessageHooks();
  const auto savedLogOff = hooks.logOff;
  hooks.logOff = [&](int32_t number, const std::string&) { loggedOff.push_back(std::to_string(number)); };
  struct RestoreHook {
    ClientMessageHooks& hooks;
    std::function<void(int32_t, const std::string&)> saved;
    ~RestoreHook() { hooks.logOff = saved; }
  } restore{hooks, savedLogOff};

  ASSERT_TRUE(Connect("U1", kU1Password)) << ServerLog();
  SetReconnect(false);
  hstring holder;
  ASSERT_EQ(LockCustomer(holder), 1);
  // Requests keep a session: well past the limit in all, never idle for it.
  const int64_t busyUntil = nettest::now_ms() + 7000;
  while (nettest::now_ms() < busyUntil) {
    ASSERT_TRUE(Insert("CUVc", ("B" + std::to_string(nettest::now_ms())).c_str())) << ServerLog();
    (void)PumpUntil([] { return false; }, 500);
  }
  EXPECT_TRUE(loggedOff.empty());
  // Then idle: told within the minute's limit and the idle tick.
  ASSERT_TRUE(PumpUntil([&] { return !loggedOff.empty(); }, 60000)) << ServerLog();
  EXPECT_EQ(loggedOff.front(), "21610");
  // Another user gets the lock U1 held.
  ASSERT_TRUE(Connect("U2", kU2Password)) << ServerLog();
  holder = hstring();
  EXPECT_EQ(LockCustomer(holder), 1) << std::string(holder.data(), size_t(holder.length()));

  Disconnect();
  server->Stop(SIGTERM);
  server.reset();
  EXPECT_NE(ServerLog().find("idle user"), std::string::npos) << ServerLog();
}

// A user on the older password form and a name no user has get the same
// salt answer as a user of the challenge login; the legacy user logs in
// from a client that sends no legacy proof (the server takes none from
// clients), and its legacy value never crosses the connection.
TEST_F(TwoProcessLogins, OlderFormUsersAnswerAsChallengeUsersAndNoLegacyProofCrosses) {
  ASSERT_NO_FATAL_FAILURE(MakeUsers());
  StartServer(false);
  relay_ = CapturingRelay(port_);
  ASSERT_GT(relay_->port(), 0);
  ASSERT_TRUE(Connect("U1", kU1Password)) << ServerLog();
  // U1 is on the plain challenge form now; U2, not logged in yet, holds
  // the challenge verifier over its legacy value since the server started.
  record u;
  ASSERT_TRUE(ReadUser("U1", u));
  EXPECT_EQ(u.get_integer("PassWordAlgorithm"), kPwAlgScram);
  EXPECT_EQ(u.get_long("NewPassWord"), 0);
  ASSERT_TRUE(ReadUser("U2", u));
  EXPECT_EQ(u.get_integer("PassWordAlgorithm"), kPwAlgScramOverLegacy);

  // The salt answers of the legacy user, of the challenge user and of a
  // name no user has, over the connection: the same keys, the same forms.
  auto answer = [&](const char* name, dictionary& results) {
    dictionary options;
    DictSetText(options, "pwhash_cnonce", RandomBase64(18));
    bool oldServer = false;
    EXPECT_TRUE(Send_GetSaltForLogin(name, options, results, &oldServer)) << name;
  };
  dictionary legacy, challenge, unknown;
  answer("U2", legacy);
  answer("U1", challenge);
  answer("Nobody", unknown);
  EXPECT_EQ(legacy.count(), unknown.count());
  EXPECT_EQ(challenge.count(), unknown.count());
  for (auto* d : {&legacy, &challenge, &unknown}) {
    const std::string name = d == &legacy ? "U2" : d == &challenge ? "U1" : "Nobody";
    SCOPED_TRACE(name);
    EXPECT_EQ((*d)["pwhash_algorithm"].ival, kPwAlgScram);
    EXPECT_EQ((*d)["pwhash_cost"].ival, kScramMinCost);
    const std::string salt = DictText(*d, "pwhash_salt");
    EXPECT_EQ(salt.size(), 41u);
    EXPECT_EQ(salt.substr(0, 1), "0");
    EXPECT_EQ(DictText(*d, "pwhash_snonce").size(), 48u);
    EXPECT_EQ(DictText(*d, "pwhash_old_seed"), name);
    EXPECT_EQ(DictText(*d, "signature"), name);
  }

  // U2 logs in too; neither legacy value was on the wire.
  ForgetLoginCredentials();
  ASSERT_TRUE(Connect("U2", kU2Password)) << ServerLog();
  ASSERT_TRUE(ReadUser("U2", u));
  EXPECT_EQ(u.get_integer("PassWordAlgorithm"), kPwAlgScram);
  Disconnect();
  const std::string wire = relay_->Captured();
  EXPECT_GT(wire.size(), 1000u);
  for (const auto& [code, password] : {std::pair{"U1", kU1Password}, std::pair{"U2", kU2Password}}) {
    const uint32_t value = uint32_t(LegacyValue(code, password));
    const char big[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    const char little[4] = {char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    EXPECT_EQ(wire.find(std::string(big, 4)), std::string::npos) << code;
    EXPECT_EQ(wire.find(std::string(little, 4)), std::string::npos) << code;
  }
  server->Stop(SIGTERM);
  server.reset();
  EXPECT_EQ(ServerLog().find("a legacy password proof from a client"), std::string::npos) << ServerLog();
}

// Wrong guesses of a name from five addresses, past the name's count: the
// user still logs in where it logged in before and at its first attempt
// from a new address; each guessing address stays barred by its own limit,
// and a new address gets one attempt at the name while the guessing lasts.
TEST_F(TwoProcessLogins, GuessesFromManyAddressesNeverKeepTheUserOut) {
  ASSERT_NO_FATAL_FAILURE(MakeUsers());
  StartServer();
  relay_ = CapturingRelay(port_);
  ASSERT_GT(relay_->port(), 0);
  ASSERT_TRUE(Connect("U1", kU1Password)) << ServerLog();
  Disconnect();
  ForgetLoginCredentials();
  std::vector<std::unique_ptr<nettest::Relay>> from;
  for (int a = 2; a <= 8; a++) {
    from.push_back(CapturingRelay(port_, ("127.0.0." + std::to_string(a)).c_str()));
    ASSERT_GT(from.back()->port(), 0);
  }
  for (int a = 0; a < 5; a++)
    for (int i = 0; i < kLoginFailLimit; i++) EXPECT_FALSE(ConnectThrough(*from[a], "U1", "wrong"));
  ForgetLoginCredentials();
  EXPECT_TRUE(Connect("U1", kU1Password)) << ServerLog();
  ForgetLoginCredentials();
  EXPECT_TRUE(ConnectThrough(*from[5], "U1", kU1Password)) << ServerLog();
  ForgetLoginCredentials();
  EXPECT_FALSE(ConnectThrough(*from[0], "U1", kU1Password));
  EXPECT_FALSE(ConnectThrough(*from[6], "U1", "wrong"));
  EXPECT_FALSE(ConnectThrough(*from[6], "U1", kU1Password));
  Disconnect();
}

}  // namespace
