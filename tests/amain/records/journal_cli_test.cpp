// The journal and space options through the tarno binary: started on a new
// database, dumped read-only, a database beside a journal that is not its
// own is never created, and a database another process holds is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

std::string LogOf(const TempFolder& dir) { return ReadWholeFile(dir.file("tarno.log")); }

TEST(JournalCli, StartDumpListAndRefuse) {
  TempFolder dir;
  RunResult run = RunTarnoUntilStarted(dir.path(), {"--start-journaling"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(LogOf(dir).find("JOURNAL: **** started ****"), std::string::npos);
  std::string journal = ReadWholeFile(dir.file("journal/J0000001.QJN"));
  ASSERT_GT(journal.size(), 6u);

  // The dump reads and appends nothing, and ends the run.
  run = RunTarno(dir.path(), {"--workdir", dir.path(), "--dump-journal"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(LogOf(dir).find("JOURNAL: dumping all entries"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(dir.file("journal/J0000001.QJN")), journal);

  run = RunTarno(dir.path(), {"--workdir", dir.path(), "--list-garbage"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(LogOf(dir).find("----------------- List of QDB contents"), std::string::npos);
  EXPECT_EQ(ReadWholeFile(dir.file("journal/J0000001.QJN")), journal);

  // Without its database the journal stops a new one from being made.
  std::string db = dir.file("TARNO.QDB");
  ASSERT_EQ(unlink(db.c_str()), 0);
  run = RunTarno(dir.path(), {"--workdir", dir.path()});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(LogOf(dir).find("journal exists, can't create database"), std::string::npos);
  EXPECT_NE(access(db.c_str(), F_OK), 0);
}

TEST(JournalCli, AJournalToolOnAFolderWithoutDatabaseEndsAndCreatesNothing) {
  // A fresh folder has no journal to read: said so; a journal folder
  // without its database is refused as such.
  struct Case {
    bool journalFolder;
    const char* said;
  } cases[] = {{false, "JOURNAL: no journal and no database here; none was created"},
               {true, "The journal tools need an existing database; none was created"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    TempFolder dir;
    if (c.journalFolder) {
      ASSERT_EQ(mkdir(dir.file("journal").c_str(), 0755), 0);
    }
    RunResult run = RunTarno(dir.path(), {"--workdir", dir.path(), "--dump-journal"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(LogOf(dir).find(c.said), std::string::npos) << LogOf(dir);
    EXPECT_EQ(LogOf(dir).find("Database ID"), std::string::npos) << LogOf(dir);
    EXPECT_NE(access(dir.file("TARNO.QDB").c_str(), F_OK), 0);
  }
}

// A space or journal tool on a database a server holds ends with the
// refusal (status 1), also where a toolkit could show it in a dialog that
// nobody answers: a scheduled maintenance run never hangs on it.
TEST(JournalCli, AToolOnADatabaseInUseEndsWithItsRefusal) {
  TempFolder dir;
  int port = nettest::free_port();
  // A port taken by another before the server bound it: started again on another.
  procfix::ListeningProcess server = procfix::StartListening(dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", dir.path(), "--server", "--port", std::to_string(p)};
  });
  ASSERT_TRUE(server.listening) << server.failures << LogOf(dir);
  for (const char* tool : {"--compact-qdb", "--list-garbage", "--dump-journal"}) {
    SCOPED_TRACE(tool);
    const size_t from = LogOf(dir).size();
    TarnoProcess run(dir.path(), {"--workdir", dir.path(), tool},
                     {"QT_QPA_PLATFORM=offscreen", ToolkitLeakSuppressions(dir.path())});
    EXPECT_EQ(run.Wait(60000), 1);
    EXPECT_NE(LogOf(dir).find("The database is in use by another program", from), std::string::npos) << LogOf(dir);
  }
  EXPECT_TRUE(server->Running());
  server->Stop(SIGTERM);
}

}  // namespace
