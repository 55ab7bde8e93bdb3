// Logins between two processes on 127.0.0.1: a "tarno --server" whose
// data definition declares the user registers, and this test program as
// its client. Users are made by a first client while the database has
// none; then the real login: legacy user upgraded to the challenge login,
// access groups enforced by the server, the guessing limit, and no
// password on the wire or in the server's files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "engine/d4index.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "users/u4clientlogin.h"
#include "users/u4pwhash.h"
#include "wire/c4outstanding.h"
#include "wire/c4request.h"

using namespace dbfixture;

namespace {

constexpr const char kDataDef[] =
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
    "EndRecord;\n";

constexpr const char kU1Password[] = "Tr1cky-Pass-U1";

// The client process's script: a customer it may read, an item it may
// not.
constexpr const char kClientQsl[] =
    "GLOBAL PROCEDURE LoginCheck(STRING logname) BEGIN\n"
    "  RECORD CUVc cu;\n"
    "  RECORD INVc inv;\n"
    "  RECORDNEW(cu);\n"
    "  cu.Code = \"C1\";\n"
    "  IF READFIRSTMAIN(cu, 1, true) BEGIN\n"
    "    LogTextToFile(logname, \"CUVc read\");\n"
    "  END ELSE BEGIN\n"
    "    LogTextToFile(logname, \"CUVc missing\");\n"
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
    D4DBInit(4'000'000);
    Create();
    ASSERT_NO_FATAL_FAILURE(servertest::PrepareServerFolderAndClient(server_, kDataDef, &port_));
    ForgetLoginCredentials();
  }
  void TearDown() override {
    Disconnect();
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
  void StartServer() {
    // The clients compile script files of their own that the server never
    // loaded, so the server's script check is off.
    server = std::make_unique<TarnoProcess>(
        server_.path(), std::vector<std::string>{"--workdir", server_.path(), "--server", "--port",
                                                 std::to_string(port_), "--disable-qobcheck"});
    const std::string listening = "Listening on port: " + std::to_string(port_);
    ASSERT_TRUE(server->WaitForText(server_.file("tarno.log"), listening, 20000)) << server->Err();
  }
  void Disconnect() {
    SetReconnect(false);
    if (ClientServerSocket() >= 0) CloseSocketNowFn(ClientServerSocket(), "test");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
  }
  bool Connect(const char* user, const char* password) {
    Disconnect();
    std::snprintf(ggp->currentUser, sizeof ggp->currentUser, "%s", user);
    std::snprintf(ggp->currentPassword, sizeof ggp->currentPassword, "%s", password);
    return ConnectToServer("127.0.0.1", port_, 5);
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
};

TEST_F(TwoProcessLogins, LegacyUserUpgradesAndTheServerEnforcesAccessAndTheLimit) {
  StartServer();
  // No users yet: any login, full access. The first client makes them.
  ASSERT_TRUE(Connect("setup", "")) << ServerLog();
  {
    FileDesc2* acc = NameToVc(ggp, "AccessVc");
    record g(acc);
    hstring h;
    g.set_string("Code", h.copyc("SALES"));
    for (auto [name, level] : {std::pair<const char*, int16_t>{"CUVc", 1}, {"INVc", 5}}) {
      row r(acc);
      r.set_integer("AccType", 2);
      r.set_string("AccName", h.copyc(name));
      r.set_integer("AccLevel", level);
      g.add_row(r);
    }
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(acc, g.get_dpr(), &id, &error, -1)) << error;
    FileDesc2* users = NameToVc(ggp, "UserVc");
    record u(users);
    u.set_string("Code", h.copyc("U1"));
    u.set_string("AccessGroup", h.copyc("SALES"));
    u.set_long("NewPassWord", CalcPasswordOld(kU1Password, "U1", 0));
    ASSERT_TRUE(m4_InsertPost1(users, u.get_dpr(), &id, &error, -1)) << error;
  }

  // A wrong password is refused; the right one logs in (legacy) and
  // sends the strong keys.
  EXPECT_FALSE(Connect("U1", "not-it"));
  ASSERT_TRUE(Connect("U1", kU1Password)) << ServerLog();
  EXPECT_TRUE(Insert("CUVc", "C1"));
  EXPECT_FALSE(Insert("INVc", "I1"));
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
  EXPECT_TRUE(Insert("CUVc", "C2"));
  Disconnect();

  // A client process logs in as U1 with its password from the
  // environment and runs a script: the customer is read, the item not
  // (the server refuses it).
  TempFolder client;
  ASSERT_EQ(mkdir(client.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(client.file("qsl").c_str(), 0755), 0);
  std::ofstream(client.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef << "SOURCEFILE(\"qsl\", 0);\n";
  std::ofstream(client.file("qsl/logincheck.qsl"), std::ios::binary) << kClientQsl;
  auto runClient = [&](const char* password, const char* out) {
    setenv("TARNO_AUTOPASSWORD", password, 1);
    RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                             std::to_string(port_), "--autouser", "U1", "--autocompany", "1",
                                             "--autoqsl", "LoginCheck", "--qslparameters", "1", out});
    unsetenv("TARNO_AUTOPASSWORD");
    return run;
  };
  RunResult run = runClient(kU1Password, "out.log");
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  const std::string out = ReadWholeFile(client.file("out.log"));
  EXPECT_NE(out.find("CUVc read"), std::string::npos) << out;
  EXPECT_NE(out.find("INVc not read"), std::string::npos) << out;
  run = runClient("wrong", "out2.log");
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(ReadWholeFile(client.file("out2.log")), "");

  // Five failures: the right password is refused too, logged.
  ForgetLoginCredentials();
  for (int i = 0; i < 5; i++) EXPECT_FALSE(Connect("U1", "wrong"));
  EXPECT_FALSE(Connect("U1", kU1Password));
  Disconnect();
  server->Stop(SIGTERM);
  server.reset();
  const std::string log = ServerLog();
  EXPECT_NE(log.find("Login refused: U1 from 127.0.0.1 (too many failed attempts)"), std::string::npos) << log;
  EXPECT_NE(log.find("no access to register INVc"), std::string::npos) << log;
  // No file of either folder holds the password.
  for (const std::string& folder : {server_.path(), client.path()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(ReadWholeFile(entry.path().string()).find(kU1Password), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
