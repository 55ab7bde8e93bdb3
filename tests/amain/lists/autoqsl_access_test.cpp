// Register access as a script sees it after a login at its server: a
// "tarno --server" with users in two access groups, and two client runs of
// `tarno --autoqsl` logged in as one user each. The levels the groups give
// come with the login and reach the registrations before the script asks
// UserRegisterAccess and UserRegisterAccessTest; the server refuses what
// the group refuses whatever the client's answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"

namespace {

// Both folders' definitions: users, groups, two registers of one module
// and a register without registration.
constexpr const char kDataDef[] =
    "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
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
    "RecordBegin(\"UserLoginVc\", \"-\", \"userloginvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"User\", 1, 20, \"\");\n"
    "RecordField(\"Successful\", 10, 0, \"\");\n"
    "RecordField(\"MachineIP\", 1, 60, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n"
    "MODULE(\"Sales\", \"Sales\", 1, \"modSL\");\n"
    "REGISTER(\"Customers\", \"Customer\", \"CUVc\", \"modSL\");\n"
    "REGISTER(\"Invoices\", \"Invoice\", \"INVc\", \"modSL\");\n"
    "SOURCEFILE(\"qsl\", 0);\n";

// Run in the server's folder before it serves: group SALES may use
// customers fully and invoices on the screen only (2);
// group BOOKS may not use customers (5) and has invoices in full. U1 is in
// SALES, U2 in BOOKS.
constexpr const char kMakeUsersQsl[] =
    "GLOBAL UPDATING PROCEDURE MakeUsers(STRING pw1, STRING pw2) BEGIN\n"
    "  RECORD AccessVc grp;\n"
    "  ROW AccessVc rw;\n"
    "  RECORD UserVc usr;\n"
    "  RECORD INVc inv;\n"
    "  RECORD CUVc cu;\n"
    "  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"no company 1\"); END;\n"
    "  RECORDNEW(grp);\n"
    "  grp.Code = \"SALES\";\n"
    "  rw.AccType = 2; rw.AccName = \"CUVc\"; rw.AccLevel = 1; MATROWPUT(grp, 0, rw);\n"
    "  rw.AccType = 2; rw.AccName = \"INVc\"; rw.AccLevel = 2; MATROWPUT(grp, 1, rw);\n"
    "  IF RECORDINSERT(grp, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"SALES not stored\"); END;\n"
    "  RECORDNEW(grp);\n"
    "  grp.Code = \"BOOKS\";\n"
    "  rw.AccType = 2; rw.AccName = \"CUVc\"; rw.AccLevel = 5; MATROWPUT(grp, 0, rw);\n"
    "  rw.AccType = 2; rw.AccName = \"INVc\"; rw.AccLevel = 1; MATROWPUT(grp, 1, rw);\n"
    "  IF RECORDINSERT(grp, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"BOOKS not stored\"); END;\n"
    "  RECORDNEW(usr);\n"
    "  usr.Code = \"U1\"; usr.AccessGroup = \"SALES\"; usr.NewPassWord = CALCPASSWORD(\"U1\", pw1, 0);\n"
    "  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"U1 not stored\"); END;\n"
    "  RECORDNEW(usr);\n"
    "  usr.Code = \"U2\"; usr.AccessGroup = \"BOOKS\"; usr.NewPassWord = CALCPASSWORD(\"U2\", pw2, 0);\n"
    "  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"U2 not stored\"); END;\n"
    "  RECORDNEW(inv);\n"
    "  inv.Code = \"I1\";\n"
    "  IF RECORDINSERT(inv, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"I1 not stored\"); END;\n"
    "  RECORDNEW(cu);\n"
    "  cu.Code = \"C1\";\n"
    "  IF RECORDINSERT(cu, false) = false BEGIN LogTextToFile(\"makeusers.log\", \"C1 not stored\"); END;\n"
    "END;\n";

// The client's script: per register the level, the open and insert
// answers, then whether the server lets it read an invoice.
constexpr const char kClientQsl[] =
    "GLOBAL PROCEDURE LogAccess(STRING logname) BEGIN\n"
    "  RECORD INVc inv;\n"
    "  RECORD CUVc cu;\n"
    "  LogTextToFile(logname, \"CUVc \" & UserRegisterAccess(\"CUVc\") & \" \" & UserRegisterAccessTest(\"CUVc\", 1)\n"
    "    & \" \" & UserRegisterAccessTest(\"CUVc\", 2));\n"
    "  LogTextToFile(logname, \"INVc \" & UserRegisterAccess(\"INVc\") & \" \" & UserRegisterAccessTest(\"INVc\", 1)\n"
    "    & \" \" & UserRegisterAccessTest(\"INVc\", 2));\n"
    "  LogTextToFile(logname, \"NOVc \" & UserRegisterAccess(\"NOVc\") & \" \" & UserRegisterAccessTest(\"NOVc\", 1));\n"
    "  inv.Code = \"I1\";\n"
    "  IF READFIRSTMAIN(inv, 1, true) BEGIN LogTextToFile(logname, \"I1 read\"); END\n"
    "  ELSE BEGIN LogTextToFile(logname, \"I1 not read\"); END;\n"
    "  cu.Code = \"C1\";\n"
    "  IF READFIRSTMAIN(cu, 1, true) BEGIN LogTextToFile(logname, \"C1 read\"); END\n"
    "  ELSE BEGIN LogTextToFile(logname, \"C1 not read\"); END;\n"
    "END;\n";

constexpr char kU1Password[] = "Sales-Pass-U1";
constexpr char kU2Password[] = "Books-Pass-U2";

// The script's log lines without their time and "SYSTEM" lead.
std::vector<std::string> Said(const std::string& out) {
  std::vector<std::string> said;
  for (size_t at = 0, lead; (lead = out.find("SYSTEM ", at)) != std::string::npos;) {
    const size_t end = out.find_first_of("\r\n", lead);
    said.push_back(out.substr(lead + 7, end == std::string::npos ? std::string::npos : end - lead - 7));
    at = end == std::string::npos ? out.size() : end;
  }
  return said;
}

TEST(AutoQslAccess, TwoUsersOfDifferentGroupsLogTheirOwnRegisterLevels) {
  TempFolder server;
  ASSERT_EQ(mkdir(server.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(server.file("qsl").c_str(), 0755), 0);
  std::ofstream(server.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef;
  std::ofstream(server.file("qsl/makeusers.qsl"), std::ios::binary) << kMakeUsersQsl;
  RunResult setup = RunTarno(server.path(), {"--workdir", server.path(), "--no-tcp", "--noemail", "--autoqsl",
                                             "MakeUsers", "--qslparameters", "2", kU1Password, kU2Password});
  ASSERT_FALSE(setup.timedOut);
  ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(server.file("tarno.log"));
  ASSERT_EQ(ReadWholeFile(server.file("makeusers.log")), "");

  int port = nettest::free_port();
  std::unique_ptr<TarnoProcess> serverRun = servertest::StartListeningServer(server, &port, [&](int p) {
    // The client compiles a script file the server never loaded.
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--noemail", "--disable-qobcheck", "--allow-legacy-login"};
  });
  ASSERT_FALSE(HasFailure());

  TempFolder client;
  ASSERT_EQ(mkdir(client.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(client.file("qsl").c_str(), 0755), 0);
  std::ofstream(client.file("qslcust/datadef.qsl"), std::ios::binary) << kDataDef;
  std::ofstream(client.file("qsl/logaccess.qsl"), std::ios::binary) << kClientQsl;
  auto runAs = [&](const char* user, const char* password, const char* log) {
    setenv("TARNO_AUTOPASSWORD", password, 1);
    RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                             std::to_string(port), "--autouser", user, "--autocompany", "1",
                                             "--autoqsl", "LogAccess", "--qslparameters", "1", log});
    unsetenv("TARNO_AUTOPASSWORD");
    EXPECT_FALSE(run.timedOut) << user;
    EXPECT_EQ(run.status, 0) << user << run.err << ReadWholeFile(client.file("tarno.log"));
    return Said(ReadWholeFile(client.file(log)));
  };
  // Level 1 allows opening and inserting; 2 opening only;
  // a register the group closes (5) answers 0, as does one without a
  // registration: not opened, but a new record may be added from a list.
  // The server refuses U2 the customer whatever the client answers.
  EXPECT_EQ(runAs("U1", kU1Password, "u1.log"),
            (std::vector<std::string>{"CUVc 1 1 1", "INVc 2 1 0", "NOVc 0 0", "I1 read", "C1 read"}));
  EXPECT_EQ(runAs("U2", kU2Password, "u2.log"),
            (std::vector<std::string>{"CUVc 0 0 1", "INVc 1 1 1", "NOVc 0 0", "I1 read", "C1 not read"}));
  serverRun->Stop(SIGTERM);
}

}  // namespace
