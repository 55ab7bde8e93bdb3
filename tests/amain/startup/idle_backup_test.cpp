// Timed text backups and the built-in actions that keep files: the backup
// file protocol (hidden name, "xb"/"tb" mark, rename only when complete),
// a backup killed mid-write, threaded backups, the backup check and log
// rotation.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "accounting/m4textbackup.h"
#include "base/hstring.h"
#include "base/m4time.h"
#include "files/f4backupclean.h"
#include "files/f4file.h"
#include "files/f4name.h"
#include "startup/m4backup.h"
#include "startup/m4global.h"
#include "startup/m4idleactions.h"
#include "testenv.h"
#include "vm/m4routines.h"
#include "testtext.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text) {
  if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Works in a fresh data folder.
class BackupFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    SetTextBackupExporter(nullptr);
    ASSERT_EQ(chdir(saved_.c_str()), 0);
  }
  std::string Today() {
    hstring name;
    TodaysBackupName(name);
    return std::string(name.data(), size_t(name.length()));
  }
  TempFolder dir_;
  std::string saved_;
};

bool Body(int file, const std::string& text) {
  return F4Write(file, text.data(), int(text.size())) == 0;
}

bool GoodExport(int file, const TextBackupSpec&) {
  ExpTBMark(file);
  return Body(file, "record 1\rrecord 2\r") && MarkBackupCompleted(file);
}

bool UnmarkedExport(int file, const TextBackupSpec&) {
  ExpTBMark(file);
  return Body(file, "record 1\r");  // never marked complete
}

bool FailingExport(int file, const TextBackupSpec&) {
  ExpTBMark(file);
  (void)Body(file, "rec");
  return false;
}

std::atomic<bool> gSlowStarted{false};
bool SlowExport(int file, const TextBackupSpec&) {
  ExpTBMark(file);
  (void)Body(file, "partial");
  gSlowStarted = true;
  for (int i = 0; i < 3000; i++) usleep(1000);
  return MarkBackupCompleted(file);
}

TEST_F(BackupFolder, CompleteBackupReplacesThePreviousOneOnlyWhenMarked) {
  const std::string name = "Backup/" + Today();
  Write(name, "old backup");
  SetTextBackupExporter(GoodExport);
  ASSERT_TRUE(DoTimedBackup(10, 0, H("Backup/"), nullptr, 1965, 0, 0, 0));
  // The prologue: ten plain bytes, then the two empty lines in mode 2.
  EXPECT_EQ(ReadWholeFile(name), std::string("en=2\t\rtb\t\r\xA0\xA1") + "record 1\rrecord 2\r");
  EXPECT_FALSE(fs::exists("Backup/." + Today()));

  for (auto exporter : {UnmarkedExport, FailingExport}) {
    Write(name, "previous");
    SetTextBackupExporter(exporter);
    LogCapture log;
    EXPECT_FALSE(DoTimedBackup(10, 0, H("Backup/"), nullptr, 1965, 0, 0, 0));
    EXPECT_EQ(ReadWholeFile(name), "previous");
    EXPECT_FALSE(fs::exists("Backup/." + Today()));
    EXPECT_EQ(log.count("was not completed"), 1);
  }
  // With no export available nothing is written at all.
  SetTextBackupExporter(nullptr);
  EXPECT_FALSE(DoTimedBackup(10, 0, H("Backup/"), "autobackup.txt", 2029, 0, 0, 0));
  EXPECT_FALSE(fs::exists("Backup/autobackup.txt"));
}

TEST_F(BackupFolder, MarkIsFoundFromTheExportStartAndOnlyOnce) {
  int file = F4CreateC("marked.txt");
  ASSERT_NE(file, -1);
  ASSERT_TRUE(Body(file, std::string(100, ' ')));
  ExpTBMark(file);
  ASSERT_TRUE(Body(file, "data\r"));
  LogCapture log;
  EXPECT_TRUE(MarkBackupCompleted(file));
  EXPECT_TRUE(MarkBackupCompleted(file));
  F4Close(file);
  EXPECT_EQ(ReadWholeFile("marked.txt").substr(100), std::string("en=2\t\rtb\t\r\xA0\xA1") + "data\r");
  EXPECT_EQ(log.count("text-backup already marked as complete"), 1);

  // A file without a mark fails that backup only, and the program goes on.
  file = F4CreateC("nomark.txt");
  ASSERT_TRUE(Body(file, "no mark here at all"));
  EXPECT_FALSE(MarkBackupCompleted(file));
  F4Close(file);
  EXPECT_EQ(log.count("failed mark text-backup as complete"), 1);
}

TEST_F(BackupFolder, BackupKilledMidWriteLeavesThePreviousFileWhole) {
  const std::string name = "Backup/" + Today();
  Write(name, "yesterday's whole backup");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetTextBackupExporter(SlowExport);
    (void)DoTimedBackup(10, 0, H("Backup/"), nullptr, 1965, 0, 0, 0);
    _exit(0);
  }
  const std::string hidden = "Backup/." + Today();
  for (int i = 0; i < 120000 && ReadWholeFile(hidden).find("partial") == std::string::npos; i++) usleep(1000);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(ReadWholeFile(name), "yesterday's whole backup");
  EXPECT_NE(ReadWholeFile(hidden).find("xb"), std::string::npos);
}

TEST_F(BackupFolder, ThreadedBackupIsRenamedByTheWorker) {
  SetTextBackupExporter(GoodExport);
  EXPECT_FALSE(DoTimedBackup(10, 0, H("Backup/"), "TB990101.TXT", 1965, 0, 1, 0));  // no folder
  fs::create_directory("Backup");
  ASSERT_TRUE(DoTimedBackup(10, 0, H("Backup/"), "TB990101.TXT", 1965, 0, 1, 0));
  ASSERT_TRUE(WaitScriptJobs(kJobExportToThread, 10000));
  EXPECT_EQ(RunningThreadedBackups(), 0);
  EXPECT_EQ(ReadWholeFile("Backup/TB990101.TXT").substr(0, 10), "en=2\t\rtb\t\r");
}

TEST_F(BackupFolder, BackupCheckKeepsTenCompleteTimedBackupsAndNothingElse) {
  for (int day = 1; day <= 11; day++) {
    char name[32];
    snprintf(name, sizeof name, "Backup/TB2401%02d.TXT", day);
    Write(name, "en=2\rtb\r");
  }
  Write("Backup/Notes.TXT", "user notes");
  Write("Backup/autobackup.txt", "en=2\rtb\r");
  Write("Backup/TB230101.TXT", "en=2\rxb\r");  // broken off: never counted
  SetTextBackupExporter(nullptr);              // today's cannot be written
  CheckBackup();
  // That attempt runs on the worker; the next check starts today's backup
  // only once no threaded backup is running any more.
  ASSERT_TRUE(WaitScriptJobs(kJobExportToThread, 10000));
  EXPECT_FALSE(fs::exists("Backup/TB240101.TXT"));
  for (const char* kept : {"Backup/TB240102.TXT", "Backup/TB240111.TXT", "Backup/Notes.TXT",
                           "Backup/autobackup.txt", "Backup/TB230101.TXT"})
    EXPECT_TRUE(fs::exists(kept)) << kept;

  // Today's backup is written by the worker when it is missing.
  SetTextBackupExporter(GoodExport);
  CheckBackup();
  ASSERT_TRUE(WaitScriptJobs(kJobExportToThread, 10000));
  EXPECT_TRUE(fs::exists("Backup/" + Today()));
  EXPECT_TRUE(IsTimedBackupName(H("tb240101.txt")));
  EXPECT_FALSE(IsTimedBackupName(H("TB24010.TXT")));
  EXPECT_FALSE(IsTimedBackupName(H("XTB240101.TXT")));
}

std::string Bunzip(const std::string& path, size_t want) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "";
  int err = 0;
  BZFILE* bz = BZ2_bzReadOpen(&err, f, 0, 0, nullptr, 0);
  std::string out(want, '\0');
  int n = BZ2_bzRead(&err, bz, out.data(), int(want));
  BZ2_bzReadClose(&err, bz);
  fclose(f);
  out.resize(n > 0 ? size_t(n) : 0);
  return out;
}

void MakeLog(const std::string& name, int64_t size, const std::string& head, const std::string& tail = "") {
  Write(name, head);
  fs::resize_file(name, uintmax_t(size - int64_t(tail.size())));
  std::ofstream(name, std::ios::binary | std::ios::app) << tail;
}

TEST_F(BackupFolder, LargeLogsAreRotatedAndCompressedWithFreeNumbers) {
  m4date today{};
  GetCurDate(&today);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%04d%02d%02d", today.year, today.month, today.day);
  const std::string first = std::string("old_logs/tarno.log.") + stamp + "-0.bz2";
  const std::string second = std::string("old_logs/tarno.log.") + stamp + "-1.bz2";

  MakeLog("tarno.log", 49999999, "small enough");
  RotateLogIfNeeded("tarno.log");
  EXPECT_TRUE(fs::exists("tarno.log"));
  EXPECT_FALSE(fs::exists("old_logs"));

  MakeLog("tarno.log", 50000000, "first log line\r\n");
  RotateLogIfNeeded("tarno.log");
  EXPECT_FALSE(fs::exists("tarno.log"));
  MakeLog("tarno.log", 50000000, "second log line\r\n");
  RotateLogIfNeeded("tarno.log");
  // The compressors run on idle processor time: on a busy machine they
  // wait for it, so the test waits for them to end, however long that is.
  while (RunningLogCompressors() > 0) usleep(1000);
  EXPECT_EQ(Bunzip(first, 16), "first log line\r\n");
  EXPECT_EQ(Bunzip(second, 17), "second log line\r\n");
  EXPECT_FALSE(fs::exists(std::string("old_logs/tarno.log.") + stamp + "-0"));
  EXPECT_FALSE(fs::exists(first + ".tmp"));

  // A finished clone's log is left whole, whatever its size.
  MakeLog("cloning.log", 50000000, "start", "2024-01-01 10:00:00 SYSTEM finished with cloning\r\n");
  RotateLogIfNeeded("cloning.log");
  EXPECT_TRUE(fs::exists("cloning.log"));
}

}  // namespace
