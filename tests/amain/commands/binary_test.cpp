// Script runs of the real program with --autoqsl: a record window stores a
// new customer with WindowDoOK; windows open at the end of one run come
// back after the login of the next run on the same data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"

namespace {

std::string Source(const char* name) {
  return ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/commands/" + name);
}

std::string WrittenLines(const std::string& path) {
  std::string all = ReadWholeFile(path), texts;
  const std::string mark = " SYSTEM ";
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1)) {
    size_t end = all.find_first_of("\r\n", at);
    texts += all.substr(at + mark.size(), end - at - mark.size()) + "\n";
  }
  return texts;
}

TEST(CommandsRun, AScriptStoresANewCustomerWithWindowDoOK) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << Source("datadef.qsl");
  std::ofstream(dir.file("qsl/windows.qsl"), std::ios::binary) << Source("windows.qsl");
  RunResult r = RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--autoqsl", "OkRun",
                                      "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(WrittenLines(dir.file("out.log")),
            "opened 1 state 1\n"
            "ok 1 valid 1 state 0\n"
            "read 1 New customer\n")
      << ReadWholeFile(dir.file("tarno.log"));
}

// The lines the restore logged, in the order they were written.
std::string RestoreLines(const std::string& log) {
  std::string all = ReadWholeFile(log), lines;
  const std::string mark = "Restored saved window ";
  for (size_t at = all.find(mark); at != std::string::npos; at = all.find(mark, at + 1))
    lines += all.substr(at, all.find_first_of("\r\n", at) - at) + "\n";
  return lines;
}

TEST(CommandsRun, WindowsOpenAtTheEndOfARunComeBackAtTheNextLogin) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << Source("datadef.qsl");
  std::ofstream(dir.file("qsl/windows.qsl"), std::ios::binary) << Source("windows.qsl");
  auto run = [&](const char* routine, const char* out) {
    return RunTarno(dir.path(), {"--workdir", dir.path(), "--no-tcp", "--noemail", "--verbosity=debug-detailed",
                                 "--autoqsl", routine, "--qslparameters", "1", out});
  };
  RunResult first = run("SaveRun", "first.log");
  ASSERT_FALSE(first.timedOut);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(WrittenLines(dir.file("first.log")), "opened 1 2 3 restored 0\n") << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("SaveOpenWindows took "), std::string::npos);

  RunResult second = run("RestoreRun", "second.log");
  ASSERT_FALSE(second.timedOut);
  EXPECT_EQ(second.status, 0) << second.err;
  // Saved front to back (1000 for the front window); the restore walks
  // the saved order upwards, so the child (saved behind the others) waits
  // for its mother and comes back after her, under its own number.
  EXPECT_EQ(RestoreLines(dir.file("tarno.log")),
            "Restored saved window 3 of class CUDClass as 3\n"
            "Restored saved window 1 of class CUDClass as 1\n"
            "Restored saved window 2 of class CUDClass as 2 behind mother 1\n")
      << ReadWholeFile(dir.file("tarno.log"));
  // The other user's saved window survived the first run's quit and was
  // not opened for this user.
  EXPECT_EQ(WrittenLines(dir.file("second.log")),
            "restored 1\n"
            "window 1 CUDClass mother 0 C100\n"
            "window 2 CUDClass mother 1 C200\n"
            "window 3 CUDClass mother 0 C300\n"
            "saved  2 mother 1 order 998\n"
            "saved  3 mother 0 order 999\n"
            "saved  1 mother 0 order 1000\n"
            "saved OTHER 5 mother 0 order 1000\n")
      << ReadWholeFile(dir.file("tarno.log"));
}

// The users of a server's folder: U1 logs in with a password.
constexpr const char kUsersDef[] =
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
    "RecordBegin(\"UserLoginVc\", \"-\", \"userloginvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"User\", 1, 20, \"\");\n"
    "RecordField(\"Successful\", 10, 0, \"\");\n"
    "RecordField(\"MachineIP\", 1, 60, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

constexpr const char kMakeUserQsl[] =
    "GLOBAL UPDATING PROCEDURE MakeUser(STRING pw) BEGIN\n"
    "  RECORD UserVc usr;\n"
    "  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(\"makeuser.log\", \"no company 1\"); END;\n"
    "  RECORDNEW(usr);\n"
    "  usr.Code = \"U1\"; usr.NewPassWord = CALCPASSWORD(\"U1\", pw, 0);\n"
    "  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile(\"makeuser.log\", \"U1 not stored\"); END;\n"
    "END;\n";

constexpr char kU1Password[] = "Saved-Wins-U1";

// A script run logged in at its server runs the login hook only and
// restores nothing; its end (the database closing) saves nothing either,
// so its windows never replace what a user's own quit saved at the server.
TEST(CommandsRun, AScriptRunLoggedInAtItsServerSavesNoWindowsAtItsEnd) {
  TempFolder server;
  ASSERT_EQ(mkdir(server.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(server.file("qsl").c_str(), 0755), 0);
  // A client's login reads the machine's background-sync switches.
  std::string def = std::string(kUsersDef) + Source("datadef.qsl");
  const std::string restoreField = "RecordField(\"HasRestoreWin\", 10, 0, \"\");\n";
  ASSERT_NE(def.find(restoreField), std::string::npos);
  def.insert(def.find(restoreField) + restoreField.size(),
             "RecordField(\"BackgroundMailSync\", 10, 0, \"\");\nRecordField(\"BackgroundOrderSync\", 10, 0, \"\");\n");
  std::ofstream(server.file("qslcust/datadef.qsl"), std::ios::binary) << def;
  std::ofstream(server.file("qsl/windows.qsl"), std::ios::binary) << Source("windows.qsl") << kMakeUserQsl;
  RunResult setup = RunTarno(server.path(), {"--workdir", server.path(), "--no-tcp", "--noemail", "--autoqsl",
                                             "MakeUser", "--qslparameters", "1", kU1Password});
  ASSERT_FALSE(setup.timedOut);
  ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(server.file("tarno.log"));
  ASSERT_EQ(ReadWholeFile(server.file("makeuser.log")), "");

  int port = nettest::free_port();
  std::unique_ptr<TarnoProcess> serverRun = servertest::StartListeningServer(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--noemail", "--disable-qobcheck", "--allow-legacy-login"};
  });
  ASSERT_FALSE(HasFailure());

  TempFolder client;
  ASSERT_EQ(mkdir(client.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(client.file("qsl").c_str(), 0755), 0);
  std::ofstream(client.file("qslcust/datadef.qsl"), std::ios::binary) << def;
  std::ofstream(client.file("qsl/windows.qsl"), std::ios::binary) << Source("windows.qsl");
  auto run = [&](const char* routine, const char* log) {
    setenv("TARNO_AUTOPASSWORD", kU1Password, 1);
    RunResult r = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                           std::to_string(port), "--autouser", "U1", "--autocompany", "1",
                                           "--autoqsl", routine, "--qslparameters", "1", log});
    unsetenv("TARNO_AUTOPASSWORD");
    EXPECT_FALSE(r.timedOut) << routine;
    EXPECT_EQ(r.status, 0) << routine << r.err << ReadWholeFile(client.file("tarno.log"));
    return WrittenLines(client.file(log));
  };
  // The first run turns saving on and leaves three windows open at its end.
  EXPECT_EQ(run("SaveRun", "first.log"), "opened 1 2 3 restored 0\n") << ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(run("RestoreRun", "second.log"),
            "restored 0\n"
            "saved OTHER 5 mother 0 order 1000\n")
      << ReadWholeFile(client.file("tarno.log"));
  serverRun->Stop(SIGTERM);
}

}  // namespace
