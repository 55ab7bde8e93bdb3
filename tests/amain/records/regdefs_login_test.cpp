// A client's login builds the user-defined registers its server defines:
// a "RegisterDefinitionVc" record stored at a real `tarno --server`, and a
// `tarno` client process logging in to it, whose script then finds the
// register by name. The login hook "OnLogin" runs before the script.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "records/m4regdefs.h"
#include "testenv.h"
#include "client/m4outstanding.h"

using namespace dbfixture;

namespace {

// Both sides' definition registers, as the data definition declares them.
const std::string kDataDef = std::string(servertest::kRtVcDataDef) + kRegisterDefinitionDataDef;

constexpr const char kClientScript[] = R"(
GLOBAL FUNCTION BOOLEAN OnLogin() BEGIN
  LogTextToFile("out.log", "login hook");
  OnLogin = true;
END;

GLOBAL PROCEDURE RdClientCheck(STRING logname, STRING regname) BEGIN
  IF VALIDREGISTERCODE(regname) BEGIN
    LogTextToFile(logname, "defined " & regname);
  END ELSE BEGIN
    LogTextToFile(logname, "missing " & regname);
  END;
END;
)";

class RegDefsAtLogin : public servertest::ServerProcessTest {
 protected:
  RegDefsAtLogin() : ServerProcessTest(kDataDef.c_str()) {}
  void DeclareMore() override {
    DeclareRegisterDefinitions();
  }
  // Runs the client process; what its script wrote.
  std::string RunClient(const std::string& regName) {
    TempFolder client;
    mkdir(client.file("qslcust").c_str(), 0755);
    mkdir(client.file("qsl").c_str(), 0755);
    std::ofstream(client.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef << "SOURCEFILE(\"qsl\", 0);\n";
    std::ofstream(client.file("qsl/regdefclient.qsl"), std::ios::binary) << kClientScript;
    RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                             std::to_string(port_), "--autouser", "U", "--autocompany", "1",
                                             "--autoqsl", "RdClientCheck", "--qslparameters", "2", "out.log",
                                             regName});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
    return ReadWholeFile(client.file("out.log")) + ReadWholeFile(client.file("tarno.log"));
  }
};

TEST_F(RegDefsAtLogin, AClientProcessGetsTheServersRegistersWhenItLogsIn) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  FileDesc2* defs = NameToVc(ggp, "RegisterDefinitionVc");
  ASSERT_NE(defs, nullptr);
  record def(defs);
  m4_uuid_t uuid = {}, app = {};
  reinterpret_cast<uint8_t*>(&uuid)[0] = 0x5A;
  reinterpret_cast<uint8_t*>(&app)[0] = 0x77;
  def.set_uuid("UUID", &uuid);
  def.set_uuid("App", &app);
  def.set_cstring("Description", "Visits");
  for (auto [name, stp, length, index] : {std::tuple{"SerNr", M4Long, 0, 1}, std::tuple{"Customer", M4Str, 20, 1}}) {
    row r(defs);
    r.clear(1);
    r.set_cstring("Name", name);
    r.set_integer("stp", int16_t(stp));
    r.set_integer("Length", int16_t(length));
    r.set_integer("IndexType", int16_t(index));
    def.add_row(r);
  }
  hstring regName;
  RegDefVcName(defs, def.get_dpr(), regName);
  const std::string name(regName.data(), size_t(regName.length()));

  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(defs, def.get_dpr(), &id, &error, -1));
  const std::string out = RunClient(name);
  EXPECT_NE(out.find("defined " + name), std::string::npos) << out;
  EXPECT_LT(out.find("login hook"), out.find("defined " + name)) << out;
  // A definition the server does not hold gives no register.
  std::string other = name;
  other[1] = '6';
  const std::string none = RunClient(other);
  EXPECT_NE(none.find("missing " + other), std::string::npos) << none;
  server->Stop(SIGTERM);
}

}  // namespace
