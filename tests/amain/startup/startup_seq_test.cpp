// The start-up sequence through the real program: data folder, parameters
// file, database, run loop and the ways a run ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <csignal>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

namespace fs = std::filesystem;

const char kVersionLine[] = " (build 85321027)\r\n";

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The 16-bit open flag of the database header (sector 0, offset 2 + 42).
int OpenFlag(const std::string& db) {
  std::string bytes = ReadWholeFile(db);
  if (bytes.size() < 46) return -1;
  return (uint8_t(bytes[44]) << 8) | uint8_t(bytes[45]);
}

}  // namespace

TEST(StartupSequence, CreatesDataFolderRunsUntilSignalAndReopensTheSameDatabase) {
  TempFolder dir;
  const std::string data = dir.file("books.qdf");  // missing: created
  std::string firstBytes;
  {
    TarnoProcess tarno(dir.path(), {"--workdir", data});
    ASSERT_TRUE(tarno.WaitForText(data + "/tarno.log", kVersionLine)) << tarno.Err();
    EXPECT_EQ(tarno.Stop(SIGINT), 0) << tarno.Err();
  }
  for (const char* folder : {"Attach", "Backup", "Import", "tmp", "Downloads"}) {
    EXPECT_TRUE(fs::is_directory(data + "/" + folder)) << folder;
  }
  EXPECT_TRUE(fs::exists(data + "/qob/qdf.copied.85321027"));
  std::string log = ReadWholeFile(data + "/tarno.log");
  EXPECT_NE(log.find("Quit requested by signal 2\r\n"), std::string::npos) << log;
  // The database was closed on the way out.
  EXPECT_NE(log.find(" Database closed \r\n"), std::string::npos) << log;
  EXPECT_EQ(OpenFlag(data + "/TARNO.QDB"), 0);
  firstBytes = ReadWholeFile(data + "/TARNO.QDB");
  ASSERT_FALSE(firstBytes.empty());

  // The second start opens the same file without complaint and ends as
  // cleanly on SIGTERM.
  fs::rename(data + "/tarno.log", data + "/first.log");
  {
    TarnoProcess tarno(dir.path(), {"--workdir", data});
    ASSERT_TRUE(tarno.WaitForText(data + "/tarno.log", kVersionLine)) << tarno.Err();
    EXPECT_EQ(tarno.Stop(SIGTERM), 0) << tarno.Err();
  }
  std::string second = ReadWholeFile(data + "/TARNO.QDB");
  EXPECT_GE(second.size(), firstBytes.size());
  EXPECT_EQ(OpenFlag(data + "/TARNO.QDB"), 0);
  log = ReadWholeFile(data + "/tarno.log");
  EXPECT_NE(log.find("Quit requested by signal 15\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("amage"), std::string::npos) << log;
}

TEST(StartupSequence, ParametersFileWordsActLikeTheCommandLineAndOneShotEndsCloseTheDatabase) {
  // The words of "parameters.txt" in the data folder: milliseconds in the
  // log stamps, and an automatic script run that finds no routine and
  // quits after the database was opened. The database is closed first.
  TempFolder dir;
  WriteText(dir.file("parameters.txt"), "# start-up options\n--log-milliseconds\n--autoqsl NoSuchRoutine\n");
  RunResult run = RunTarno(dir.path(), {"--workdir", dir.path()});
  EXPECT_EQ(run.status, 1) << run.err;  // a one-shot run that failed
  std::string log = ReadWholeFile(dir.file("tarno.log"));
  size_t notFound = log.find("QSL Routine not found\r\n");
  ASSERT_NE(notFound, std::string::npos) << log;
  EXPECT_NE(log.find(" Database closed \r\n", notFound), std::string::npos) << log;
  EXPECT_EQ(log[19], '.') << log;  // "YYYY-MM-DD HH:MM:SS.mmm"
  EXPECT_TRUE(fs::exists(dir.file("TARNO.QDB")));
}

TEST(StartupSequence, ExeUsesFileEndsBeforeAnythingIsCreated) {
  TempFolder dir;
  const std::string data = dir.file("data");
  WriteText(dir.file("some.txt"), "x");
  RunResult run = RunTarno(dir.path(), {"--workdir", data, "--exe-uses-file", "/bin/sh", dir.file("some.txt")});
  EXPECT_GE(run.status, 0) << run.err;  // ended by itself
  // Without its data folder the run's log lines go to the console, not
  // into the caller's folder.
  const std::string line = "exe file" + dir.file("some.txt") + " does not use /bin/sh\n";
  EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(line, run.err.find(line) + 1), std::string::npos) << run.err;  // once
  EXPECT_FALSE(fs::exists(dir.file("tarno.log")));
  EXPECT_FALSE(fs::exists(data));
}

// --test-server asks a server whether it answers, logs "host:port OK" or
// "host:port FAILED" and ends the run: status 0 only for an answer.
TEST(StartupSequence, TestServerLogsTheAnswerAndEnds) {
  TempFolder server;
  int port = nettest::free_port();
  procfix::ListeningProcess serving = procfix::StartListening(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p)};
  });
  ASSERT_TRUE(serving.listening) << serving.failures << ReadWholeFile(server.file("tarno.log"));
  // No other program can listen on a port held closed meanwhile.
  const nettest::closed_port dead;
  struct Case {
    std::string port;
    const char* said;
    int status;
  } cases[] = {{std::to_string(port), " OK", 0}, {std::to_string(dead.port()), " FAILED", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    TempFolder dir;
    TarnoProcess run(dir.path(), {"--workdir", dir.path(), "--test-server", "127.0.0.1", c.port, "-"},
                     {"QT_QPA_PLATFORM=offscreen", ToolkitLeakSuppressions(dir.path())});
    EXPECT_EQ(run.Wait(60000), c.status) << ReadWholeFile(dir.file("tarno.log"));
    EXPECT_NE(ReadWholeFile(dir.file("tarno.log")).find("127.0.0.1:" + c.port + c.said), std::string::npos)
        << ReadWholeFile(dir.file("tarno.log"));
  }
  serving->Stop(SIGTERM);
}

// The start options that hand their work to a routine of the scripts run
// it at start: --lock-all-companies and --unlock-all-companies for the
// system's user, --autoconfigure-cloudnode without arguments,
// --migrate-server-to-cloud= with its target.
TEST(StartupSequence, StartOptionsRunTheirRoutines) {
  TempFolder dir;
  fs::create_directories(dir.file("qsl"));
  fs::create_directories(dir.file("qslcust"));
  WriteText(dir.file("qslcust/datadef.qsl"), "SOURCEFILE(\"qsl\", 0);\n");
  WriteText(dir.file("qsl/start.qsl"),
            "GLOBAL PROCEDURE ServerLockAllCompanies(STRING who) BEGIN LogTextToFile(\"ran.txt\", \"lock \" & who); END;\n"
            "GLOBAL PROCEDURE ServerUnLockAllCompanies(STRING who) BEGIN LogTextToFile(\"ran.txt\", \"unlock \" & who); "
            "END;\n"
            "GLOBAL PROCEDURE AutoConfigureCloudNode() BEGIN LogTextToFile(\"ran.txt\", \"cloud node\"); END;\n"
            "GLOBAL PROCEDURE MigrateServerToCloud(STRING target) BEGIN LogTextToFile(\"ran.txt\", \"migrate \" & target); "
            "END;\n");
  struct Case {
    const char* option;
    const char* ran;
  } cases[] = {{"--lock-all-companies", " lock SYSTEM"},
               {"--unlock-all-companies", " unlock SYSTEM"},
               {"--autoconfigure-cloudnode", " cloud node"},
               {"--migrate-server-to-cloud=node-7.example", " migrate node-7.example"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    int port = nettest::free_port();
    procfix::ListeningProcess run = procfix::StartListening(dir, &port, [&](int p) {
      // A run that ended on a taken port may have run its routine first:
      // only the run that listens counts.
      fs::remove(dir.file("ran.txt"));
      return std::vector<std::string>{"--workdir", dir.path(), "--server", "--port", std::to_string(p), c.option};
    });
    ASSERT_TRUE(run.listening) << run.failures << ReadWholeFile(dir.file("tarno.log"));
    // Some routines run after the listener has started.
    EXPECT_TRUE(run->WaitForText(dir.file("ran.txt"), c.ran)) << ReadWholeFile(dir.file("tarno.log"));
    run->Stop(SIGTERM);
    const std::string ran = ReadWholeFile(dir.file("ran.txt"));
    EXPECT_NE(ran.find(c.ran), std::string::npos) << ran;
    EXPECT_EQ(std::count(ran.begin(), ran.end(), '\n'), 1) << ran;  // that routine only
  }
}

TEST(StartupSequence, StartCleansTheTemporaryFolders) {
  TempFolder dir;
  for (const char* name : {"filetrans1.tmp", "download7.bin", "x.qa", "filetrans1.bin", "Download2.bin",
                           "next_stop_intentional.dat", "server_expect_restart.dat"}) {
    WriteText(dir.file(std::string("tmp/") + name), "x");
  }
  WriteText(dir.file("webclients/client/index.html"), "x");
  RunResult run = RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", "NoSuchRoutine"});
  EXPECT_EQ(run.status, 1) << run.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.file("tmp"))) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Download2.bin", "filetrans1.bin"}));
  EXPECT_FALSE(fs::exists(dir.file("webclients")));
}
