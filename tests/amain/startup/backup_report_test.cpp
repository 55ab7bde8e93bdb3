// What a start says of the backups before it, through the tarno binary: a
// run killed while it wrote a text backup (within the run, or a server's
// daily backup on its worker) is reported by every later start until a
// backup ends whole; a database copy asked for at once is taken once, the
// stored request cleared when the copy starts.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "procfixture.h"
#include "testenv.h"

namespace backup_report_test {

namespace fs = std::filesystem;

// Notes of about a kilobyte each, so that a text backup of a few thousand
// runs long enough to be caught while it writes.
const char kDataDef[] = R"(RecordBegin("NoteVc", "-", "notevc");
RecordField("SerNr", 5, 0, "");
RecordField("Text", 1, 250, "");
RecordField("Text2", 1, 250, "");
RecordField("Text3", 1, 250, "");
RecordField("Text4", 1, 250, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
BlockBegin("BackupBlock", "-", "backupblock");
RecordField("TransTime", 1, 10, "");
RecordField("CloseTime", 1, 10, "");
RecordField("OpenTime", 1, 10, "");
RecordField("CopyNow", 10, 0, "");
RecordField("TextBackup", 10, 0, "");
RecordField("Path", 1, 60, "");
EndBlock;
SOURCEFILE("qsl", 0);
)";

const char kScripts[] = R"(GLOBAL UPDATING PROCEDURE Seed(STRING count)
BEGIN
  RECORD NoteVc note;
  LONGINT n, i;
  STRING 255 t;
  n = 1;
  WHILE n <= StringToLongInt(count) BEGIN
    RECORDNEW(note);
    note.SerNr = n;
    t = "";
    i = 0;
    WHILE i < 24 BEGIN t = t & "x" & (n * 7919 + i * 104729); i = i + 1; END;
    note.Text = t;
    note.Text2 = t & "b";
    note.Text3 = t & "c";
    note.Text4 = t & "d";
    IF RECORDINSERT(note, false) = false BEGIN LogText(0, "note " & n & " not stored"); END;
    n = n + 1;
  END;
END;

GLOBAL UPDATING PROCEDURE AskForCopy()
BEGIN
  RECORD BackupBlock b;
  BLOCKLOAD(b);
  b.CopyNow = 1;
  BLOCKSTORE(b);
END;

GLOBAL UPDATING PROCEDURE DailyTextBackup()
BEGIN
  RECORD BackupBlock b;
  BLOCKLOAD(b);
  b.TextBackup = 1;
  BLOCKSTORE(b);
END;

GLOBAL PROCEDURE CopyAsked(STRING logname)
BEGIN
  RECORD BackupBlock b;
  BLOCKLOAD(b);
  LogTextToFile(logname, "copy asked " & b.CopyNow);
END;

GLOBAL PROCEDURE Nothing()
BEGIN
END;
)";

const char kReport[] = "The last backup of the database did not end";

bool MakeFolder(const TempFolder& dir) {
  return procfix::MakeScriptFolder(dir, kDataDef, {{"qsl/backup.qsl", kScripts}});
}

int Reports(const TempFolder& dir) {
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  int n = 0;
  for (size_t at = log.find(kReport); at != std::string::npos; at = log.find(kReport, at + 1)) n++;
  return n;
}

// The hidden name a text backup of the folder is written under, once it
// holds some of the backup (the truncation at its start is not yet that);
// empty when none came within the bound.
std::string WaitForBackupWriting(const TempFolder& dir, int inotify) {
  for (int waited = 0; waited < 300; waited++) {
    pollfd p{inotify, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(inotify, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      at += ssize_t(sizeof(inotify_event) + e->len);
      if (e->len == 0 || std::string(e->name).rfind(".TB", 0) != 0) continue;
      struct stat st {};
      if (stat(dir.file(e->name).c_str(), &st) == 0 && st.st_size > 0) return e->name;
    }
  }
  return "";
}

TEST(BackupReport, AnInterruptedTextBackupIsReportedUntilOneEndsWhole) {
  TempFolder dir;
  ASSERT_TRUE(MakeFolder(dir));
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "Seed", {"8000"}).status, 0) << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Reports(dir), 0);

  // A run killed as soon as its backup file holds data. Where the kill
  // came only after the backup had ended (the file made final: a machine
  // too busy to send it in time), that whole backup is taken away and the
  // kill tried again on a new run.
  std::string hidden;
  int reportsBefore = 0;
  for (int attempt = 0; attempt < 20; attempt++) {
    const int inotify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(inotify_add_watch(inotify, dir.path().c_str(), IN_MODIFY), 0);
    {
      TarnoProcess backup(dir.path(), {"--workdir", dir.path(), "--backup"});
      hidden = WaitForBackupWriting(dir, inotify);
      (void)backup.Stop(SIGKILL);
    }
    close(inotify);
    ASSERT_FALSE(hidden.empty()) << ReadWholeFile(dir.file("tarno.log"));
    if (!fs::exists(dir.file(hidden.substr(1)))) break;
    fs::remove(dir.file(hidden.substr(1)));
    fs::remove(dir.file(hidden));
    hidden.clear();
    reportsBefore = Reports(dir);
  }
  // Killed while it wrote: the file was never made final.
  ASSERT_FALSE(hidden.empty()) << "every kill came after the backup had ended";
  ASSERT_TRUE(fs::exists(dir.file(hidden)));

  // An unattended start reports it and goes on.
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "Nothing").status, 0) << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_EQ(Reports(dir), reportsBefore + 1) << ReadWholeFile(dir.file("tarno.log"));
  // So does the next backup's start; that backup ends whole.
  RunResult again = RunTarno(dir.path(), {"--workdir", dir.path(), "--backup"});
  ASSERT_EQ(again.status, 0) << ReadWholeFile(dir.file("tarno.log"));
  EXPECT_TRUE(fs::exists(dir.file(hidden.substr(1))));
  EXPECT_EQ(Reports(dir), reportsBefore + 2);
  // From then on nothing is reported.
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "Nothing").status, 0);
  EXPECT_EQ(Reports(dir), reportsBefore + 2) << ReadWholeFile(dir.file("tarno.log"));
}

// The local time of day ("HH:MM") of a minute that a server started now
// reaches only after it runs: the next one, or the one after when the next
// is less than twenty seconds away.
std::string ComingMinute() {
  const time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const time_t at = now + (local.tm_sec > 40 ? 120 : 60);
  localtime_r(&at, &local);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

// A server of the folder whose daily backup is at the given minute.
procfix::ListeningProcess StartServer(const TempFolder& dir, const std::string& minute) {
  int port = nettest::free_port();
  return procfix::StartListening(dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", dir.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck", "--timed-backup-time=" + minute};
  });
}

// Waits (bounded) until the file exists.
bool WaitForFile(const std::string& path, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return fs::exists(path);
}

TEST(BackupReport, AServersDailyBackupKilledOnItsWorkerIsReportedUntilOneEndsWhole) {
  TempFolder dir;
  ASSERT_TRUE(MakeFolder(dir));
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "Seed", {"8000"}).status, 0) << ReadWholeFile(dir.file("tarno.log"));
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "DailyTextBackup").status, 0) << ReadWholeFile(dir.file("tarno.log"));
  const std::string log = dir.file("tarno.log");

  // The server is killed as soon as its daily backup's file holds data;
  // a kill that came only after the backup had ended is tried again.
  std::string hidden;
  int reportsBefore = Reports(dir);
  for (int attempt = 0; attempt < 3; attempt++) {
    const int inotify = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify, 0);
    ASSERT_GE(inotify_add_watch(inotify, dir.path().c_str(), IN_MODIFY), 0);
    {
      procfix::ListeningProcess server = StartServer(dir, ComingMinute());
      ASSERT_TRUE(server.listening) << server.failures;
      hidden = WaitForBackupWriting(dir, inotify);
      (void)server->Stop(SIGKILL);
    }
    close(inotify);
    ASSERT_FALSE(hidden.empty()) << ReadWholeFile(log);
    if (!fs::exists(dir.file(hidden.substr(1)))) break;
    fs::remove(dir.file(hidden.substr(1)));
    fs::remove(dir.file(hidden));
    hidden.clear();
    reportsBefore = Reports(dir);
  }
  ASSERT_FALSE(hidden.empty()) << "every kill came after the backup had ended";

  // The next start reports it.
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "Nothing").status, 0) << ReadWholeFile(log);
  EXPECT_EQ(Reports(dir), reportsBefore + 1) << ReadWholeFile(log);

  // A server whose daily backup ends whole reports it at its start, and
  // after it nothing is reported.
  {
    procfix::ListeningProcess server = StartServer(dir, ComingMinute());
    ASSERT_TRUE(server.listening) << server.failures;
    EXPECT_TRUE(WaitForFile(dir.file(hidden.substr(1)), 300000)) << ReadWholeFile(log);
    EXPECT_EQ(server->Stop(SIGTERM), 0);
  }
  EXPECT_EQ(Reports(dir), reportsBefore + 2) << ReadWholeFile(log);
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "Nothing").status, 0) << ReadWholeFile(log);
  EXPECT_EQ(Reports(dir), reportsBefore + 2) << ReadWholeFile(log);
}

TEST(BackupReport, ACopyAskedForAtOnceIsTakenOnce) {
  TempFolder dir;
  ASSERT_TRUE(MakeFolder(dir));
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "AskForCopy").status, 0) << ReadWholeFile(dir.file("tarno.log"));
  int port = nettest::free_port();
  procfix::ListeningProcess run = procfix::StartListening(dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", dir.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck"};
  });
  ASSERT_TRUE(run.listening) << run.failures;
  const std::string log = dir.file("tarno.log");
  EXPECT_TRUE(run->WaitForText(log, "Database Copy Finished", 60000)) << ReadWholeFile(log);
  EXPECT_EQ(run->Stop(SIGTERM), 0);
  EXPECT_TRUE(fs::exists(dir.file("TARNO.QDB.COPY")));
  // The stored settings no longer ask: the next start makes no copy.
  ASSERT_EQ(procfix::RunRoutine(dir.path(), "CopyAsked", {"asked.log"}).status, 0) << ReadWholeFile(log);
  EXPECT_EQ(procfix::LoggedTexts(dir.file("asked.log")), "copy asked 0\n");
}

}  // namespace backup_report_test
